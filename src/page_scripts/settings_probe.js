// An extension's settings page, asked what state it is in: "state version id" from the page's
// `vimoSettings`, or empty text when it has none.
window.vimoSettings ? [vimoSettings.state, vimoSettings.version, vimoSettings.id].join(' ') : ''
