// ad
