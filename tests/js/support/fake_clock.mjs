// Replaces a jsdom window's timers with virtual ones. Nothing fires until the test advances the
// clock; pending promise reactions settle between timers, as in a browser's event loop.
export class FakeClock {
  constructor(window) {
    this.now = 0;
    this.timers = new Map();
    this.nextId = 1;
    window.setTimeout = (callback, delay = 0, ...args) => this.add(callback, delay, args, false);
    window.setInterval = (callback, delay = 0, ...args) => this.add(callback, delay, args, true);
    window.clearTimeout = window.clearInterval = (id) => this.timers.delete(id);
  }

  add(callback, delay, args, repeat) {
    const id = this.nextId++;
    const period = Math.max(0, Number(delay) || 0);
    this.timers.set(id, { callback, args, period, repeat, due: this.now + period, id });
    return id;
  }

  get pending() {
    return this.timers.size;
  }

  // Moves virtual time forward by `ms`, firing due timers in order of due time, then creation.
  async advance(ms) {
    const end = this.now + ms;
    await settle();
    for (;;) {
      let next = null;
      for (const timer of this.timers.values()) {
        if (timer.due <= end && (!next || timer.due < next.due || (timer.due === next.due && timer.id < next.id))) {
          next = timer;
        }
      }
      if (!next) break;
      this.now = next.due;
      if (next.repeat) next.due += Math.max(1, next.period);
      else this.timers.delete(next.id);
      next.callback(...next.args);
      await settle();
    }
    this.now = end;
  }
}

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
