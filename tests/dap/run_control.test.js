// Launching, breakpoints and stepping.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { afterEach, beforeEach, test } = require('node:test');
const h = require('./helpers');

let s;
beforeEach(async () => { s = await h.startAdapter(); });
afterEach(async () => { await h.stop(s); });

test('initialize offers both exception filters, off by default', async () => {
  const init = await s.dc.initializeRequest();
  const filters = init.body.exceptionBreakpointFilters;
  assert.deepEqual(filters.map((f) => [f.filter, f.default]), [['raised', false], ['uncaught', false]]);
  for (const cap of ['supportsConfigurationDoneRequest', 'supportsConditionalBreakpoints',
                     'supportsHitConditionalBreakpoints', 'supportsLogPoints', 'supportsSetVariable',
                     'supportsExceptionInfoRequest', 'supportsTerminateRequest']) {
    assert.equal(init.body[cap], true, cap);
  }
});

test('launch with stopOnEntry stops at the first line, then runs to the end', async () => {
  await h.begin(s, 'launch', h.launchArgs('steps.py', { stopOnEntry: true }));
  const { threadId, frame } = await h.stoppedAt(s, 'entry', 'steps.py', 1);
  assert.equal(frame.source.path, h.fixture('steps.py'));
  const threads = await s.dc.threadsRequest();
  assert.ok(threads.body.threads.some((t) => t.id === threadId));
  await s.dc.continueRequest({ threadId });
  assert.equal((await s.events.next('continued')).body.threadId, threadId);
  await s.events.outputContaining('stdout', 'end\n');
  await h.finish(s, 0);
});

test('launch of a module with args, cwd and env', async () => {
  await h.begin(s, 'launch', { module: 'loop', cwd: h.FIXTURES, python: h.PYTHON, args: ['a b', 'c'],
                                env: { DAP_TEST_VALUE: 'from env' }, stopOnEntry: true });
  const { threadId, frame } = await h.stoppedAt(s, 'entry', 'loop.py', 1);
  assert.equal(await h.evaluate(s.dc, '__import__("sys").argv[1:] == ["a b", "c"]', frame.id), 'True');
  assert.equal(await h.evaluate(s.dc, '__import__("sys").argv[0]', frame.id).then((v) => v.replace(/'/g, '')),
               h.fixture('loop.py'));
  assert.equal(await h.evaluate(s.dc, '__import__("os").environ["DAP_TEST_VALUE"]', frame.id), "'from env'");
  assert.equal(await h.evaluate(s.dc, '__import__("os").getcwd() == ' + JSON.stringify(h.FIXTURES), frame.id), 'True');
  assert.equal(await h.evaluate(s.dc, '__name__', frame.id), "'__main__'");
  await s.dc.continueRequest({ threadId });
  await h.finish(s, 0);
});

test('breakpoints: condition, hit condition, log message, moved and unverified lines', async () => {
  const L = (m) => h.lineOf('loop.py', m);
  const { breakpoints } = await h.begin(s, 'launch', h.launchArgs('loop.py'), {
    breakpoints: {
      'loop.py': [
        { line: L('cond'), condition: 'i == 3' },
        { line: L('hit'), hitCondition: '==5' },
        { line: L('log'), logMessage: 'log i={i} sq={square}' },
        { line: L('loop') - 1 },  // blank line: moves to the loop
        { line: 500 },
      ],
    },
  });
  const bps = breakpoints['loop.py'];
  assert.deepEqual(bps.map((b) => [b.verified, b.line]),
                   [[true, L('cond')], [true, L('hit')], [true, L('log')], [true, L('loop')], [false, 500]]);
  // The moved breakpoint fires first, once, when the loop starts.
  let stop = await h.stoppedAt(s, 'breakpoint', 'loop.py', L('loop'));
  assert.deepEqual(stop.event.body.hitBreakpointIds, [bps[3].id]);
  await s.dc.setBreakpointsRequest({ source: { path: h.fixture('loop.py') },
                                     breakpoints: [{ line: L('cond'), condition: 'i == 3' },
                                                   { line: L('hit'), hitCondition: '==5' },
                                                   { line: L('log'), logMessage: 'log i={i} sq={square}' }] })
    .then((r) => bps.splice(0, 3, ...r.body.breakpoints));
  await s.dc.continueRequest({ threadId: stop.threadId });
  stop = await h.stoppedAt(s, 'breakpoint', 'loop.py', L('cond'));
  assert.deepEqual(stop.event.body.hitBreakpointIds, [bps[0].id]);
  assert.equal(await h.evaluate(s.dc, 'i', stop.frame.id), '3');
  await s.dc.continueRequest({ threadId: stop.threadId });
  stop = await h.stoppedAt(s, 'breakpoint', 'loop.py', L('hit'));
  assert.deepEqual(stop.event.body.hitBreakpointIds, [bps[1].id]);
  assert.equal(await h.evaluate(s.dc, 'i', stop.frame.id), '4');
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 0);
  const logged = s.events.output('console');
  for (let i = 0; i < 10; i++) assert.ok(logged.includes(`log i=${i} sq=${i * i}\n`), logged);
  assert.equal(s.events.pending('stopped'), 0);
  assert.ok(s.events.output('stdout').includes('result 130\n'));
});

test('step in, over and out', async () => {
  const L = (m) => h.lineOf('steps.py', m);
  await h.begin(s, 'launch', h.launchArgs('steps.py'), { breakpoints: { 'steps.py': [{ line: L('outer1') }] } });
  let stop = await h.stoppedAt(s, 'breakpoint', 'steps.py', L('outer1'));
  const threadId = stop.threadId;
  const step = async (request, line) => {
    await s.dc[request]({ threadId });
    return h.stoppedAt(s, 'step', 'steps.py', line);
  };
  stop = await step('stepInRequest', L('inner1'));
  const trace = await s.dc.stackTraceRequest({ threadId });
  assert.deepEqual(trace.body.stackFrames.map((f) => f.name), ['inner', 'outer', '<module>']);
  await step('nextRequest', L('inner2'));
  await step('stepOutRequest', L('outer2'));
  await step('nextRequest', L('outer3'));
  await step('nextRequest', L('end'));  // off the end of outer, into the caller
  await s.dc.continueRequest({ threadId });
  await h.finish(s, 0);
});

test('stack trace paging', async () => {
  const L = (m) => h.lineOf('steps.py', m);
  await h.begin(s, 'launch', h.launchArgs('steps.py'), { breakpoints: { 'steps.py': [{ line: L('inner2') }] } });
  const { threadId } = await h.stoppedAt(s, 'breakpoint', 'steps.py', L('inner2'));
  const page = await s.dc.stackTraceRequest({ threadId, startFrame: 1, levels: 1 });
  assert.equal(page.body.totalFrames, 3);
  assert.deepEqual(page.body.stackFrames.map((f) => [f.name, f.line]), [['outer', L('outer1')]]);
  const rest = await s.dc.stackTraceRequest({ threadId, startFrame: 2 });
  assert.deepEqual(rest.body.stackFrames.map((f) => [f.name, f.line]), [['<module>', L('main')]]);
  await s.dc.continueRequest({ threadId });
  await h.finish(s, 0);
});

test('a breakpoint in a file that appears later is verified when the module is imported', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dap-late-'));
  const late = path.join(dir, 'late_module.py');
  try {
    const { breakpoints } = await h.begin(s, 'launch', h.launchArgs('late.py', { env: { DAP_LATE_MODULE: late } }),
                                          { breakpoints: { [late]: [{ line: 2 }] } });
    assert.equal(breakpoints[late][0].verified, false);
    const changed = await s.events.next('breakpoint');
    assert.equal(changed.body.reason, 'changed');
    assert.deepEqual([changed.body.breakpoint.id, changed.body.breakpoint.verified, changed.body.breakpoint.line],
                     [breakpoints[late][0].id, true, 2]);
    const stop = await h.stoppedAt(s, 'breakpoint', 'late_module.py', 2);
    assert.equal(await h.evaluate(s.dc, 'x', stop.frame.id), '4');
    await s.dc.continueRequest({ threadId: stop.threadId });
    await h.finish(s, 0);
    assert.ok(s.events.output('stdout').includes('late 12'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('launch without an engine runs on sys.monitoring where the interpreter has it', async () => {
  const L = (m) => h.lineOf('steps.py', m);
  await h.begin(s, 'launch', { program: h.fixture('steps.py'), python: h.PYTHON },
                { breakpoints: { 'steps.py': [{ line: L('inner1') }] } });
  const stop = await h.stoppedAt(s, 'breakpoint', 'steps.py', L('inner1'));
  const engine = await h.evaluate(s.dc, '(lambda q, v: (q.get_trace_engine() if hasattr(q, "get_trace_engine") ' +
                                  'else "settrace", v >= (3, 12) and hasattr(q, "set_trace_engine")))' +
                                  '(__import__("quorrel"), __import__("sys").version_info)', stop.frame.id);
  assert.ok(["('monitoring', True)", "('settrace', False)"].includes(engine), engine);
  assert.doesNotMatch(s.events.output('important'), /not available/);
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 0);
});

test('launch with a trace engine the interpreter may not have still debugs', async () => {
  const L = (m) => h.lineOf('steps.py', m);
  await s.dc.initializeRequest();
  await h.rejects(s.dc.customRequest('launch', { program: h.fixture('steps.py'), engine: 'fast' }), /engine/);
  await h.begin(s, 'launch', h.launchArgs('steps.py', { engine: 'monitoring' }),
                { breakpoints: { 'steps.py': [{ line: L('inner1') }] } });
  const stop = await h.stoppedAt(s, 'breakpoint', 'steps.py', L('inner1'));
  // The engine where the core has it (3.12+), else the default with a warning.
  const engine = await h.evaluate(s.dc, '(lambda q, v: (q.get_trace_engine() if hasattr(q, "get_trace_engine") ' +
                                  'else "settrace", v >= (3, 12) and hasattr(q, "set_trace_engine")))' +
                                  '(__import__("quorrel"), __import__("sys").version_info)', stop.frame.id);
  assert.ok(["('monitoring', True)", "('settrace', False)"].includes(engine), engine);
  if (engine.includes('settrace')) assert.match(s.events.output('important'), /not available/);
  await s.dc.nextRequest({ threadId: stop.threadId });
  await h.stoppedAt(s, 'step', 'steps.py', L('inner2'));
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 0);
});
