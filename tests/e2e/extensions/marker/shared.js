// The one file of the extension the site's pages may load.
