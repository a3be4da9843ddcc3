// Loaded before background.js: the order of background scripts is the manifest's.
var PREFIX = 'relay';
