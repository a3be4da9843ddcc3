// Runs before the page's own scripts: what it sees is kept for banner.js, in this world only.
var startState = document.readyState;
var pageScriptsRanFirst = document.getElementById('page-ran') !== null;
