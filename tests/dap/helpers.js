// Shared set-up for the adapter's end-to-end tests: the published DAP test client drives
// `python -m quorreldb.dap`; DAP_PYTHON names the interpreter the programs run on.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const ROOT = path.resolve(__dirname, '..', '..');
const FIXTURES = path.join(__dirname, 'fixtures');
const ADAPTER_PYTHON = process.env.DAP_ADAPTER_PYTHON || '/usr/bin/python3';
const PYTHON = process.env.DAP_PYTHON || ADAPTER_PYTHON;
const TIMEOUT = 20000;

function fixture(name) {
  return path.join(FIXTURES, name);
}

// The line of a fixture that carries the marker comment `# @name`.
function lineOf(name, marker) {
  const lines = fs.readFileSync(fixture(name), 'utf8').split('\n');
  const index = lines.findIndex((text) => text.endsWith('# @' + marker));
  assert.ok(index >= 0, `no marker @${marker} in ${name}`);
  return index + 1;
}

function adapterEnv(extra) {
  const env = { ...process.env, PYTHONPATH: ROOT, PYTHONDONTWRITEBYTECODE: '1', ...extra };
  return env;
}

// Every event is queued by name, so a test can wait for one that arrived before it asked.
class Events {
  constructor(dc) {
    this.queues = new Map();
    this.waiters = new Map();
    this.all = [];
    for (const name of ['initialized', 'stopped', 'continued', 'exited', 'terminated', 'output',
                        'thread', 'breakpoint']) {
      dc.on(name, (event) => this.push(name, event));
    }
  }
  push(name, event) {
    this.all.push(event);
    const waiters = this.waiters.get(name) || [];
    if (waiters.length) {
      waiters.shift()(event);
    } else {
      if (!this.queues.has(name)) this.queues.set(name, []);
      this.queues.get(name).push(event);
    }
  }
  next(name, timeout = TIMEOUT) {
    const queue = this.queues.get(name) || [];
    if (queue.length) return Promise.resolve(queue.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no '${name}' event after ${timeout} ms`)), timeout);
      if (!this.waiters.has(name)) this.waiters.set(name, []);
      this.waiters.get(name).push((event) => { clearTimeout(timer); resolve(event); });
    });
  }
  pending(name) {
    return (this.queues.get(name) || []).length;
  }
  output(category) {
    return this.all.filter((e) => e.event === 'output' && e.body.category === category)
      .map((e) => e.body.output).join('');
  }
  async outputContaining(category, text, timeout = TIMEOUT) {
    const end = Date.now() + timeout;
    while (!this.output(category).includes(text)) {
      if (Date.now() > end) {
        throw new Error(`no ${category} output containing ${JSON.stringify(text)}; got ` +
                        JSON.stringify(this.output(category)));
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}

async function startAdapter(extraEnv) {
  const dc = new DebugClient(ADAPTER_PYTHON, '-mquorreldb.dap', 'quorrel',
                             { cwd: ROOT, env: adapterEnv(extraEnv) }, !!process.env.DAP_STDERR);
  dc.defaultTimeout = TIMEOUT;
  const events = new Events(dc);
  await dc.start();
  return { dc, events };
}

// initialize, launch (or attach), breakpoints and exception filters, configurationDone.
async function begin(session, request, args, config = {}) {
  const { dc, events } = session;
  const init = await dc.initializeRequest();
  const launched = request === 'launch' ? dc.launchRequest(args) : dc.attachRequest(args);
  await events.next('initialized');
  const breakpoints = {};
  for (const [file, bps] of Object.entries(config.breakpoints || {})) {
    const where = path.isAbsolute(file) ? file : fixture(file);
    const response = await dc.setBreakpointsRequest({ source: { path: where }, breakpoints: bps });
    breakpoints[file] = response.body.breakpoints;
  }
  if (config.exceptions) {
    await dc.setExceptionBreakpointsRequest({ filters: config.exceptions });
  }
  await dc.configurationDoneRequest();
  await launched;
  return { init, breakpoints };
}

// DAP_ENGINE runs every launch on that trace engine (ctest does so with "monitoring" on 3.12+).
const ENGINE = process.env.DAP_ENGINE;

function launchArgs(program, extra = {}) {
  return { program: fixture(program), python: PYTHON, ...(ENGINE ? { engine: ENGINE } : {}), ...extra };
}

async function topFrame(dc, threadId) {
  const trace = await dc.stackTraceRequest({ threadId });
  return trace.body.stackFrames[0];
}

// Waits for the next stop and checks its reason and line; returns the event and top frame.
async function stoppedAt(session, reason, file, line) {
  const event = await session.events.next('stopped');
  assert.equal(event.body.reason, reason, `stop reason (line ${line})`);
  const frame = await topFrame(session.dc, event.body.threadId);
  assert.equal(frame.line, line, `stopped line for reason ${reason}`);
  if (file) assert.equal(path.basename(frame.source.path), file);
  return { event, frame, threadId: event.body.threadId };
}

async function evaluate(dc, expression, frameId, context = 'watch') {
  const response = await dc.evaluateRequest({ expression, frameId, context });
  return response.body.result;
}

async function finish(session, code) {
  const exited = await session.events.next('exited');
  assert.equal(exited.body.exitCode, code, 'exit code');
  await session.events.next('terminated');
}

async function stop(session) {
  if (session && session.dc) await session.dc.stop();
}

// A request that must fail without ending the session.
async function rejects(promise, pattern) {
  await assert.rejects(promise, pattern);
}

module.exports = {
  ROOT, FIXTURES, PYTHON, ADAPTER_PYTHON, TIMEOUT, fixture, lineOf, adapterEnv, Events,
  startAdapter, begin, launchArgs, topFrame, stoppedAt, evaluate, finish, stop, rejects,
};
