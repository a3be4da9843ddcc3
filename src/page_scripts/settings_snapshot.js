// The settings page's latest set of settings, as the JSON text it reports; empty without one.
window.vimoSettings ? vimoSettings.snapshot : ''
