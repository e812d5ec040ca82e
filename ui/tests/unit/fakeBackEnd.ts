import { installTransport, type CallMessage, type Reply } from '../../src/bridge';

// A back end that records every call and answers from a table. Keys are
// command names for "invoke", and "shell:<op>" or "emit:<event>" otherwise.
export type Answer = Reply | ((args: Record<string, unknown>) => Reply | Promise<Reply>);

export const ok = (value: unknown = null): Reply => ({ ok: true, value });
export const fail = (error: string): Reply => ({ ok: false, error });

export function keyOf(m: CallMessage): string {
  return m.kind === 'invoke' ? m.name : `${m.kind}:${m.name}`;
}

export function fakeBackEnd(answers: Record<string, Answer> = {}) {
  const calls: CallMessage[] = [];
  installTransport(async (message) => {
    calls.push(message);
    const answer = answers[keyOf(message)];
    if (answer === undefined) return ok(null);
    return typeof answer === 'function' ? answer(message.args) : answer;
  });
  return {
    calls,
    answers,
    // Calls other than debug_log, as keys, in order.
    names: () => calls.filter((c) => c.name !== 'debug_log').map(keyOf),
    argsOf: (key: string) => calls.filter((c) => keyOf(c) === key).map((c) => c.args),
    logs: () => calls.filter((c) => c.name === 'debug_log').map((c) => String(c.args.message)),
  };
}

// A reply that arrives only when the test says so.
export function held() {
  let settle: (reply: Reply) => void = () => {};
  const promise = new Promise<Reply>((resolve) => {
    settle = resolve;
  });
  return { answer: () => promise, settle };
}
