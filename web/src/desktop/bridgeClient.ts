// The page's way to the desktop host: commands by name and host events. Inside the desktop
// shell the host puts its IPC object on `window` before any page script runs; in a plain
// browser the object is absent, `isDesktop` is false and nothing here reaches anywhere.

/** One event sent by the host. */
export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => void;

/** The object the desktop shell injects as `window.__VLM_IPC__`. */
export interface HostIpc {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __VLM_IPC__?: HostIpc;
  }
}

const hostIpc: HostIpc | undefined =
  typeof window !== "undefined" && window.__VLM_IPC__ ? window.__VLM_IPC__ : undefined;

/** True inside the desktop shell; fixed for the life of the page. */
export const isDesktop: boolean = hostIpc !== undefined;

/**
 * Calls a host command (or shell operation) by name with named JSON arguments. Resolves with its
 * JSON result (null included); rejects with the host's error value, for the program's commands
 * an error text. Outside the desktop it rejects without calling anything.
 */
export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!hostIpc) return Promise.reject("not running in the desktop shell");
  return hostIpc.invoke(name, args) as Promise<T>;
}

/**
 * Calls `handler` for every host event named `event`. Resolves with the function that stops
 * listening. Outside the desktop nothing is listened to and the function does nothing.
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  if (!hostIpc) return Promise.resolve(() => {});
  return hostIpc.listen(event, handler as EventHandler);
}
