// Program ends, attaching, serving over TCP, and bad input that must not end a session.
'use strict';
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { afterEach, test } = require('node:test');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const h = require('./helpers');

let s;
const children = [];
afterEach(async () => {
  await h.stop(s);
  s = null;
  for (const child of children.splice(0)) child.kill('SIGKILL');
});

const END = h.lineOf('ends.py', 'end');
const OUT = h.lineOf('ends.py', 'out');

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return false;
  }
}

async function until(check, what, timeout = h.TIMEOUT) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

for (const [mode, code] of [['exit', 3], ['os_exit', 5], ['kill', 137], ['normal', 0]]) {
  test(`output events and the exit code of a program that ends by ${mode}`, async () => {
    s = await h.startAdapter();
    await h.begin(s, 'launch', h.launchArgs('ends.py', { args: [mode] }));
    await h.finish(s, code);
    assert.ok(s.events.output('stdout').includes('hello out\n'));
    assert.ok(s.events.output('stderr').includes('hello err\n'));
  });
}

test('a client that goes away mid-stop takes the launched program with it', async () => {
  s = await h.startAdapter();
  const pidFile = path.join(os.tmpdir(), `dap-pid-${process.pid}-${Date.now()}`);
  await h.begin(s, 'launch', h.launchArgs('ends.py', { args: ['stop'], env: { DAP_PID_FILE: pidFile } }),
                { breakpoints: { 'ends.py': [{ line: END }] } });
  await h.stoppedAt(s, 'breakpoint', 'ends.py', END);
  const pid = Number(fs.readFileSync(pidFile, 'utf8'));
  fs.unlinkSync(pidFile);
  assert.ok(alive(pid));
  const adapter = s.dc._adapterProcess;
  const adapterExit = new Promise((resolve) => adapter.on('exit', resolve));
  adapter.stdin.end();  // the editor closes the stream without a goodbye
  await adapterExit;
  await until(() => !alive(pid), `debuggee ${pid} to end`);
  s = null;
});

test('a program killed while stopped: requests get errors, then exited and terminated', async () => {
  s = await h.startAdapter();
  const pidFile = path.join(os.tmpdir(), `dap-pid-${process.pid}-${Date.now()}-k`);
  await h.begin(s, 'launch', h.launchArgs('ends.py', { args: ['stop'], env: { DAP_PID_FILE: pidFile } }),
                { breakpoints: { 'ends.py': [{ line: END }] } });
  const stop = await h.stoppedAt(s, 'breakpoint', 'ends.py', END);
  const pid = Number(fs.readFileSync(pidFile, 'utf8'));
  fs.unlinkSync(pidFile);
  process.kill(pid, 'SIGKILL');
  await h.finish(s, 137);
  await h.rejects(s.dc.stackTraceRequest({ threadId: stop.threadId }), /ended/);
  await h.rejects(s.dc.continueRequest({ threadId: stop.threadId }), /ended/);
});

test('terminate ends a program stopped at a breakpoint', async () => {
  s = await h.startAdapter();
  await h.begin(s, 'launch', h.launchArgs('ends.py', { args: ['stop'] }),
                { breakpoints: { 'ends.py': [{ line: END }] } });
  await h.stoppedAt(s, 'breakpoint', 'ends.py', END);
  await s.dc.terminateRequest({});
  const exited = await s.events.next('exited');
  assert.notEqual(exited.body.exitCode, 0);
  await s.events.next('terminated');
});

test('bad input gets error answers and the session goes on', async () => {
  s = await h.startAdapter();
  const { dc, events } = s;
  const raw = (text) => dc._adapterProcess.stdin.write(text);
  raw('Content-Length: 9\r\n\r\n{not json');
  raw('Content-Length: nine\r\n\r\n');
  raw('Content-Length: 2\r\n\r\n[]');
  await until(() => events.output('important').split('\n').length > 3, 'three complaints');
  await h.rejects(dc.customRequest('noSuchCommand', {}), /noSuchCommand/);
  await h.rejects(dc.customRequest('launch', { program: 42 }), /wrong type/);
  await h.rejects(dc.customRequest('launch', {}), /program/);
  await h.rejects(dc.customRequest('launch', { program: h.fixture('missing.py') }), /not found/);
  await h.rejects(dc.customRequest('launch', { program: h.fixture('steps.py'), python: '/no/such/python' }), /not found/);
  await h.rejects(dc.stackTraceRequest({ threadId: 1 }), /launch or attach/);
  await h.begin(s, 'launch', h.launchArgs('steps.py', { stopOnEntry: true }));
  const stop = await h.stoppedAt(s, 'entry', 'steps.py', 1);
  raw('Content-Length: 5\r\n\r\n{bad}');
  // Unknown requests, including the names of the debuggee's own core callbacks.
  for (const name of ['noSuchCommand', 'import', 'quit']) {
    await h.rejects(dc.customRequest(name, {}), /unknown request/);
  }
  await h.rejects(dc.setBreakpointsRequest({}), /source/);
  await h.rejects(dc.setBreakpointsRequest({ source: { path: h.fixture('steps.py') }, breakpoints: [{ line: 'x' }] }), /wrong type/);
  await h.rejects(dc.setBreakpointsRequest({ source: { path: h.fixture('steps.py') }, breakpoints: [{ line: 2, condition: 'a ==' }] }), /does not compile/);
  await h.rejects(dc.setBreakpointsRequest({ source: { path: h.fixture('steps.py') }, breakpoints: [{ line: 2, hitCondition: 'often' }] }), /not a count/);
  await h.rejects(dc.setExceptionBreakpointsRequest({ filters: ['sometimes'] }), /unknown exception filter/);
  await h.rejects(dc.stackTraceRequest({ threadId: 999 }), /unknown thread/);
  await h.rejects(dc.stackTraceRequest({}), /threadId/);
  await h.rejects(dc.scopesRequest({ frameId: 12345 }), /unknown frame/);
  await h.rejects(dc.variablesRequest({ variablesReference: 12345 }), /unknown variables reference/);
  await h.rejects(dc.evaluateRequest({ expression: 7 }), /wrong type/);
  await h.rejects(dc.customRequest('continue', 'not an object'), /object/);
  await h.rejects(dc.exceptionInfoRequest({ threadId: stop.threadId }), /not stop at an exception/);
  await dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 0);
  assert.equal(events.output('stderr'), '');
});

test('attach to a program started with python -m quorreldb --wait-for-client', async () => {
  const port = await freePort();
  const child = cp.spawn(h.PYTHON, ['-m', 'quorreldb', '--wait-for-client', `127.0.0.1:${port}`,
                                    h.fixture('ends.py'), 'exit'],
                         { cwd: h.ROOT, env: h.adapterEnv({ PYTHONPATH: debuggeePath() }), stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  const exitCode = new Promise((resolve) => child.on('exit', resolve));
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  s = await h.startAdapter();
  await h.begin(s, 'attach', { port }, { breakpoints: { 'ends.py': [{ line: OUT }] } });
  const stop = await h.stoppedAt(s, 'breakpoint', 'ends.py', OUT);
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 3);
  assert.equal(await exitCode, 3);
  assert.ok(out.includes('hello out'));
});

test('disconnect from an attached program lets it run on', async () => {
  const port = await freePort();
  const child = cp.spawn(h.PYTHON, ['-m', 'quorreldb.dap.debuggee', '--wait-for-client', String(port),
                                    h.fixture('ends.py'), 'exit'],
                         { cwd: h.ROOT, env: h.adapterEnv({ PYTHONPATH: debuggeePath() }), stdio: 'ignore' });
  children.push(child);
  s = await h.startAdapter();
  await h.begin(s, 'attach', { port }, { breakpoints: { 'ends.py': [{ line: OUT }] } });
  await h.stoppedAt(s, 'breakpoint', 'ends.py', OUT);
  await s.dc.disconnectRequest({});
  s = null;  // the adapter is gone: nothing to say goodbye to
  await until(() => child.exitCode !== null, 'the program to end');
  assert.equal(child.exitCode, 3);
});

test('--listen serves clients over loopback TCP', async () => {
  const adapter = cp.spawn(h.ADAPTER_PYTHON, ['-m', 'quorreldb.dap', '--listen', '0'],
                           { cwd: h.ROOT, env: h.adapterEnv(), stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(adapter);
  let err = '';
  adapter.stderr.on('data', (d) => { err += d; });
  await until(() => /listening on/.test(err), 'the adapter to listen');
  const [, host, port] = err.match(/listening on ([^\s]+):(\d+)/);
  assert.equal(host, '127.0.0.1');
  for (let round = 0; round < 2; round++) {  // one client after another
    const dc = new DebugClient('unused', 'unused', 'quorrel');
    const events = new h.Events(dc);
    await dc.start(Number(port));
    s = { dc, events };
    await h.begin(s, 'launch', h.launchArgs('steps.py', { stopOnEntry: true }));
    const stop = await h.stoppedAt(s, 'entry', 'steps.py', 1);
    await dc.continueRequest({ threadId: stop.threadId });
    await h.finish(s, 0);
    await dc.stop();
    s = null;
  }
});

// What the adapter puts on a launched program's path, for a program started by hand.
function debuggeePath() {
  const build = process.env.QUORREL_BUILD_DIR || path.join(h.ROOT, 'build');
  const real = fs.realpathSync(h.PYTHON);
  for (const tag of fs.readdirSync(path.join(build, 'py'))) {
    const marker = path.join(build, 'py', tag, 'interpreter');
    if (fs.existsSync(marker) && fs.realpathSync(fs.readFileSync(marker, 'utf8').trim()) === real) {
      return [path.join(build, 'py', tag), h.ROOT].join(path.delimiter);
    }
  }
  return h.ROOT;
}
