// Opens what its content scripts rely on as it starts (here one stored entry), the way an
// extension opens its database: a page shown before the background has run finds nothing.
browser.storage.local.set({ opened: true });
