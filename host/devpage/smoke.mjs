// Host smoke test through WebDriver, against the test page or the real interface. Prints what it
// sees; it checks nothing by itself. Run under a display, for example:
//   xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" sh -c \
//     'WebKitWebDriver --port=4455 & sleep 1; WD_PORT=4455 BIN=build/host/quillet DATA=$(mktemp -d) node host/devpage/smoke.mjs; kill $!'
// The binary is started by the driver with --automation; BIN must be absolute or relative to the
// driver's working folder.
const port = process.env.WD_PORT;
const base = `http://127.0.0.1:${port}`;
async function wd(method, path, body) {
  const r = await fetch(base + path, { method, headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
  const j = await r.json();
  if (!r.ok) throw new Error(path + ' ' + JSON.stringify(j));
  return j.value;
}
const caps = { capabilities: { alwaysMatch: { browserName: 'quillet', 'webkitgtk:browserOptions': { binary: process.env.BIN, args: ['--automation', '--data-dir=' + process.env.DATA] } } } };
const s = await wd('POST', '/session', caps);
const sid = s.sessionId;
console.log('session', sid, s.capabilities.browserName);
const exec = (script, args = []) => wd('POST', `/session/${sid}/execute/async`, { script, args });
const call = (method, params) => exec(`const done = arguments[arguments.length-1]; window.webkit.messageHandlers.bridge.postMessage({id: 1, method: arguments[0], params: arguments[1]}).then(done, e => done({thrown: String(e)}));`, [method, params || {}]);
await new Promise(r => setTimeout(r, 500));
console.log('url', await wd('GET', `/session/${sid}/url`));
console.log('hello', JSON.stringify(await call('session.hello')));
console.log('debug', JSON.stringify(await call('is_debug_build')));
console.log('updater', JSON.stringify(await call('updater_supported')));
console.log('bad', JSON.stringify(await call('pid_alive', { pid: 'x' })));
console.log('unknown', JSON.stringify(await call('fs.read')));
console.log('identity', JSON.stringify(await call('process_identity')));
console.log('ext', JSON.stringify(await call('open_external', { url: 'file:///etc/passwd' })));
console.log('recent', JSON.stringify(await call('project.openRecent', { folderPath: '/etc' })));
console.log('menu', JSON.stringify(await call('test.menu', { id: 'about' })));
await new Promise(r => setTimeout(r, 300));
console.log('events', JSON.stringify(await exec('arguments[0](window.devpage ? window.devpage.events : null)')));
console.log('404', JSON.stringify(await exec('const d = arguments[0]; fetch("quillet://app/nope.js").then(r => d(r.status), e => d("fetch refused: " + e))')));
console.log('new', JSON.stringify(await call('open_new_window')));
await new Promise(r => setTimeout(r, 1500));
console.log('handles', JSON.stringify(await wd('GET', `/session/${sid}/window/handles`)));
const shot = await wd('GET', `/session/${sid}/screenshot`);
(await import('fs')).writeFileSync(process.env.DATA + '/wdshot.png', Buffer.from(shot, 'base64'));
await wd('POST', `/session/${sid}/url`, { url: 'quillet://app/nope.html' });
console.log('nope page', JSON.stringify(await exec('arguments[0](document.body ? document.body.textContent : null)')));
await wd('POST', `/session/${sid}/url`, { url: 'quillet://app/../etc/passwd' });
console.log('dotdot', await wd('GET', `/session/${sid}/url`), JSON.stringify(await exec('arguments[0](document.body ? document.body.textContent.slice(0,40) : null)')));
await wd('POST', `/session/${sid}/url`, { url: 'quillet://app/' });
await new Promise(r => setTimeout(r, 800));
const t0 = Date.now();
console.log('quit', JSON.stringify(await call('test.menu', { id: 'quit' })));
await new Promise(r => setTimeout(r, 2500));
try { console.log('after quit handles', JSON.stringify(await wd('GET', `/session/${sid}/window/handles`))); } catch (e) { console.log('after quit error', String(e).slice(0, 200)); }
try { await wd('DELETE', `/session/${sid}`); console.log('deleted'); } catch (e) { console.log('delete error', String(e).slice(0,200)); }
