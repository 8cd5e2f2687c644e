// Talks to the host the way the real interface does: requests through the "bridge" handler,
// events through window.__host.emit. Also reachable from WebDriver scripts as window.devpage.
(function () {
  let nextId = 1;
  let sessionId = null;
  const events = [];
  const listeners = [];

  async function call(method, params) {
    const reply = await window.webkit.messageHandlers.bridge.postMessage({ id: nextId++, method, params: params || {} });
    const out = document.getElementById('reply');
    if (out) out.textContent = method + ' → ' + JSON.stringify(reply, null, 2);
    return reply;
  }

  window.__host = {
    emit(event, payload, sid) {
      if (sessionId !== null && sid !== sessionId) return;
      events.push({ event, payload });
      const out = document.getElementById('events');
      if (out) out.textContent = events.map((e) => e.event + ' ' + JSON.stringify(e.payload)).join('\n');
      for (const l of listeners) l(event, payload);
      if (event === 'quit-requested') {
        call('ack_quit').then(() => call('close_window'));
      } else if (event === 'close-requested') {
        call('close_window');
      }
    },
  };

  window.devpage = { call, events, listeners, get sessionId() { return sessionId; } };

  call('session.hello').then((r) => {
    if (r && r.ok) sessionId = r.result.sessionId;
    return call('session.state');
  });

  const on = (id, fn) => document.getElementById(id).addEventListener('click', fn);
  on('pick', () => call('project.pickFolder'));
  on('state', () => call('session.state'));
  on('recent', () => call('recent.list'));
  on('new', () => call('open_new_window'));
  on('close', () => call('close_window'));
})();
