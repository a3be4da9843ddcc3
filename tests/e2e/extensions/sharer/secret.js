// secret
