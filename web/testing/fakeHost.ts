// A stand-in for the desktop host's IPC object in unit tests: answers by operation name, holds
// answers back on request, records every call and listener in order, and delivers events.
import type { EventHandler, HostIpc } from "../src/desktop/bridgeClient";

type Args = Record<string, unknown>;
type Answer = (args: Args) => unknown;

export interface HeldAnswer {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface FakeHost {
  ipc: HostIpc;
  /** Sets how `name` answers from now on (a rejected promise fails the call). */
  answer(name: string, answer: Answer): void;
  /** The next calls of `name` wait until the returned handle settles them. */
  hold(name: string): HeldAnswer;
  /** Arguments of every call of `name`, oldest first. */
  calls(name: string): Args[];
  /** Every call as [name, args] and every listener as ["listen:<event>", undefined], in order. */
  log(): [string, unknown][];
  clearLog(): void;
  emit(event: string, payload: unknown): void;
}

export function fakeHost(): FakeHost {
  const answers = new Map<string, Answer>([
    ["app:version", () => "0.6.1"],
    ["app:tray_available", () => true],
    ["check_update", () => null],
    ["global-shortcut:register", () => null],
    ["global-shortcut:unregister", () => null],
    ["opener:open_url", () => null],
    ["window:is_maximized", () => false],
    ["window:minimize", () => null],
    ["window:toggle_maximize", () => null],
    ["window:close", () => null],
    ["window:start_dragging", () => null],
  ]);
  let entries: [string, unknown][] = [];
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextId = 0;

  const ipc: HostIpc = {
    async invoke(name, args) {
      const given = args ?? {};
      entries.push([name, given]);
      const answer = answers.get(name);
      if (!answer) throw "Command " + name + " not found";
      return answer(given);
    },
    async listen(event, handler) {
      entries.push(["listen:" + event, undefined]);
      const id = ++nextId;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)?.set(id, handler);
      return () => {
        listeners.get(event)?.delete(id);
      };
    },
  };

  return {
    ipc,
    answer: (name, answer) => answers.set(name, answer),
    hold(name) {
      let settle: HeldAnswer = { resolve: () => {}, reject: () => {} };
      const gate = new Promise((resolve, reject) => (settle = { resolve, reject }));
      answers.set(name, () => gate);
      return {
        resolve: (value) => settle.resolve(value),
        reject: (error) => settle.reject(error),
      };
    },
    calls: (name) => entries.filter(([entry]) => entry === name).map(([, args]) => args as Args),
    log: () => [...entries],
    clearLog: () => {
      entries = [];
    },
    emit(event, payload) {
      for (const [id, handler] of [...(listeners.get(event) ?? [])]) handler({ event, id, payload });
    },
  };
}
