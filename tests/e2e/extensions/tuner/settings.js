// The settings page the app keeps hidden: with "#apply" it applies the preset "teal-1" (and
// counts how often that happened), otherwise it counts the views and offers its settings.
const PRESET = { id: 'teal-1', colour: 'teal' };

window.vimoSettings = {
  state: 'loading',
  version: '1',
  id: '',
  snapshot: '',
  restart() {
    browser.runtime.reload();
  },
};

(async () => {
  // A settings page that tries to leave its extension stays where the app put it (were it let
  // go, nobody would answer the app's questions any more).
  location.assign('about:blank');
  const stored = await browser.storage.local.get({ applied: 0, views: 0, preset: '' });
  if (location.hash === '#apply') {
    await browser.storage.local.set({
      colour: PRESET.colour, preset: PRESET.id, applied: stored.applied + 1,
    });
    vimoSettings.id = PRESET.id;
    vimoSettings.state = 'written';
    return;
  }
  const views = stored.views + 1;
  await browser.storage.local.set({ views });
  const now = await browser.storage.local.get(null);
  vimoSettings.id = now.preset;
  vimoSettings.snapshot = JSON.stringify({
    id: now.preset, colour: now.colour, applied: now.applied, views,
  });
  vimoSettings.state = 'ready';
})().catch((error) => {
  vimoSettings.state = 'failed';
  vimoSettings.snapshot = String(error);
});
