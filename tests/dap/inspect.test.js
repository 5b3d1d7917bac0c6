// Exceptions, variables, evaluation, threads and pause.
'use strict';
const assert = require('node:assert/strict');
const { afterEach, beforeEach, test } = require('node:test');
const h = require('./helpers');

let s;
beforeEach(async () => { s = await h.startAdapter(); });
afterEach(async () => { await h.stop(s); });

const E = (m) => h.lineOf('exc.py', m);

test('raised exceptions stop where they are raised, caught or not', async () => {
  await h.begin(s, 'launch', h.launchArgs('exc.py'), { exceptions: ['raised'] });
  let stop = await h.stoppedAt(s, 'exception', 'exc.py', E('raise'));
  let info = await s.dc.exceptionInfoRequest({ threadId: stop.threadId });
  assert.equal(info.body.exceptionId, 'ValueError');
  assert.equal(info.body.description, 'caught');
  assert.equal(info.body.breakMode, 'always');
  await s.dc.continueRequest({ threadId: stop.threadId });
  stop = await h.stoppedAt(s, 'exception', 'exc.py', E('raise'));
  info = await s.dc.exceptionInfoRequest({ threadId: stop.threadId });
  assert.equal(info.body.description, 'boom');
  assert.match(info.body.details.stackTrace, /ValueError: boom/);
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 1);  // one stop per exception: not again as it leaves each caller
  assert.equal(s.events.pending('stopped'), 0);
  assert.match(s.events.output('stderr'), /ValueError: boom/);
});

test('uncaught exceptions stop at the raise with the stack alive', async () => {
  await h.begin(s, 'launch', h.launchArgs('exc.py'), { exceptions: ['uncaught'] });
  const stop = await h.stoppedAt(s, 'exception', 'exc.py', E('raise'));
  const trace = await s.dc.stackTraceRequest({ threadId: stop.threadId });
  assert.deepEqual(trace.body.stackFrames.map((f) => [f.name, f.line]),
                   [['fail', E('raise')], ['<module>', E('call')]]);
  assert.equal(await h.evaluate(s.dc, 'what', stop.frame.id), "'boom'");
  const info = await s.dc.exceptionInfoRequest({ threadId: stop.threadId });
  assert.equal(info.body.breakMode, 'unhandled');
  // Printed before the stop; the output comes on its own pipe and may trail the stopped event.
  await s.events.outputContaining('stdout', 'after handled');
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 1);
  assert.equal(s.events.pending('stopped'), 0);
});

test('with no exception filter set nothing stops', async () => {
  await h.begin(s, 'launch', h.launchArgs('exc.py'), { exceptions: [] });
  await h.finish(s, 1);
  assert.equal(s.events.pending('stopped'), 0);
});

test('variables: scopes, nesting, paging and reprs that are huge or fail', async () => {
  const V = (m) => h.lineOf('vars.py', m);
  await h.begin(s, 'launch', h.launchArgs('vars.py'), { breakpoints: { 'vars.py': [{ line: V('stop') }] } });
  const stop = await h.stoppedAt(s, 'breakpoint', 'vars.py', V('stop'));
  const scopes = await s.dc.scopesRequest({ frameId: stop.frame.id });
  assert.deepEqual(scopes.body.scopes.map((x) => x.name), ['Locals', 'Globals']);
  const locals = (await s.dc.variablesRequest({ variablesReference: scopes.body.scopes[0].variablesReference })).body.variables;
  const byName = Object.fromEntries(locals.map((v) => [v.name, v]));
  assert.deepEqual(Object.keys(byName).sort(), ['bad', 'nested', 'number', 'text']);
  assert.equal(byName.number.value, '7');
  assert.ok(byName.text.value.length <= 1000 && byName.text.value.startsWith("'xxx"), byName.text.value);
  assert.match(byName.bad.value, /RuntimeError: no repr/);
  const nested = (await s.dc.variablesRequest({ variablesReference: byName.nested.variablesReference })).body.variables;
  const a = nested.find((v) => v.name === "'a'");
  const items = (await s.dc.variablesRequest({ variablesReference: a.variablesReference })).body.variables;
  assert.deepEqual(items.map((v) => v.name), ['0', '1', '2']);
  const deep = (await s.dc.variablesRequest({ variablesReference: items[2].variablesReference })).body.variables;
  assert.deepEqual(deep.map((v) => [v.name, v.value]), [["'deep'", 'True']]);
  const thing = nested.find((v) => v.name === "'thing'");
  const attrs = (await s.dc.variablesRequest({ variablesReference: thing.variablesReference })).body.variables;
  const list = attrs.find((v) => v.name === 'items');
  assert.equal(list.indexedVariables, 250);
  const page = (await s.dc.variablesRequest({ variablesReference: list.variablesReference, start: 100, count: 3 })).body.variables;
  assert.deepEqual(page.map((v) => [v.name, v.value]), [['100', '100'], ['101', '101'], ['102', '102']]);

  // evaluate in each context, and errors as error responses
  assert.equal(await h.evaluate(s.dc, 'number * 6', stop.frame.id, 'watch'), '42');
  assert.equal(await h.evaluate(s.dc, 'len(text)', stop.frame.id, 'hover'), '5000');
  await h.rejects(h.evaluate(s.dc, 'undefined_name', stop.frame.id), /NameError/);
  await h.rejects(h.evaluate(s.dc, 'x = 1', stop.frame.id, 'hover'), /SyntaxError/);
  await h.evaluate(s.dc, 'nested["added"] = number + 1', stop.frame.id, 'repl');
  assert.equal(await h.evaluate(s.dc, 'nested["added"]', stop.frame.id), '8');

  // setVariable writes into the frame: the program prints the new value
  const set = await s.dc.setVariableRequest({ variablesReference: scopes.body.scopes[0].variablesReference,
                                              name: 'number', value: '40 + 60' });
  assert.equal(set.body.value, '100');
  await s.dc.setVariableRequest({ variablesReference: list.variablesReference, name: '0', value: '"first"' });
  assert.equal(await h.evaluate(s.dc, 'nested["thing"].items[0]', stop.frame.id), "'first'");
  await h.rejects(s.dc.setVariableRequest({ variablesReference: scopes.body.scopes[0].variablesReference,
                                            name: 'number', value: '1 +' }), /SyntaxError/);
  await s.dc.nextRequest({ threadId: stop.threadId });
  await h.stoppedAt(s, 'step', 'vars.py', V('print'));
  await s.dc.continueRequest({ threadId: stop.threadId });
  await h.finish(s, 0);
  assert.ok(s.events.output('stdout').includes('number is 100, 250 items'), s.events.output('stdout'));
});

test('pause a busy loop, then let it finish by changing a global', async () => {
  await h.begin(s, 'launch', h.launchArgs('busy.py'));
  await new Promise((r) => setTimeout(r, 300));
  await s.dc.pauseRequest({ threadId: 1 });
  const event = await s.events.next('stopped');
  assert.equal(event.body.reason, 'pause');
  const frame = await h.topFrame(s.dc, event.body.threadId);
  assert.ok(frame.line >= 5 && frame.line <= 6, `paused at line ${frame.line}`);
  const scopes = await s.dc.scopesRequest({ frameId: frame.id });
  assert.deepEqual(scopes.body.scopes.map((x) => x.name), ['Globals']);
  assert.ok(Number(await h.evaluate(s.dc, 'n', frame.id)) > 0);
  await s.dc.setVariableRequest({ variablesReference: scopes.body.scopes[0].variablesReference,
                                  name: 'deadline', value: '0' });
  await s.dc.continueRequest({ threadId: event.body.threadId });
  await h.finish(s, 0);
  assert.ok(s.events.output('stdout').includes('stopped spinning'));
});

test('a breakpoint in a worker thread; stepping stays in that thread', async () => {
  const T = (m) => h.lineOf('threads.py', m);
  await h.begin(s, 'launch', h.launchArgs('threads.py'), { breakpoints: { 'threads.py': [{ line: T('worker') }] } });
  const stop = await h.stoppedAt(s, 'breakpoint', 'threads.py', T('worker'));
  const threads = (await s.dc.threadsRequest()).body.threads;
  const worker = threads.find((t) => t.name === 'worker-1');
  assert.ok(worker, JSON.stringify(threads));
  assert.equal(stop.threadId, worker.id);
  assert.ok(threads.some((t) => t.name === 'spinner'));
  assert.equal(await h.evaluate(s.dc, 'n', stop.frame.id), '21');
  // The main thread's stack shows the program, not the debugger.
  const main = threads.find((t) => t.id !== worker.id && t.name === 'MainThread');
  const mainTrace = await s.dc.stackTraceRequest({ threadId: main.id });
  assert.equal(mainTrace.body.stackFrames.at(-1).name, '<module>');
  assert.ok(mainTrace.body.stackFrames.every((f) => !/quorreldb/.test(f.source.path || '')));
  for (let i = 0; i < 2; i++) {
    await s.dc.stepInRequest({ threadId: worker.id });
    const next = await h.stoppedAt(s, 'step', 'threads.py', i === 0 ? T('worker2') : T('worker2') + 1);
    assert.equal(next.threadId, worker.id);
  }
  await s.dc.continueRequest({ threadId: worker.id });
  await h.finish(s, 0);
  assert.ok(s.events.output('stdout').includes('joined'));
  const started = s.events.all.filter((e) => e.event === 'thread' && e.body.reason === 'started').map((e) => e.body.threadId);
  assert.ok(started.includes(worker.id));
});
