// Asks the settings page to restart its extension; the value is a plain number, whatever the
// page's function returns.
window.vimoSettings && vimoSettings.restart();
0
