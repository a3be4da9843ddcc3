// Opens what its content scripts rely on as it starts (here one stored entry), the way an
// extension opens its database, and takes a while about it: a page shown before the background
// has run finds nothing.
const until = Date.now() + 1000;
while (Date.now() < until) {
  // Busy, as a large database being opened keeps a page.
}
browser.storage.local.set({ opened: true });
