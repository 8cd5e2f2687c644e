// Requests to the host and events from it. One bridge per page; the first call is
// `session.hello`, whose session id filters out events meant for an earlier page.
import type { EventName, EventTypes, Hello, MethodName, MethodTypes, Reply } from "./protocol";

export class BridgeError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = "BridgeError";
    this.code = code;
  }
}

export interface Request {
  id: number;
  method: string;
  params: Record<string, unknown>;
}

/** Delivers one request and resolves with the host's reply record. */
export type Transport = (request: Request) => Promise<unknown>;

type Handler<E extends EventName> = (payload: EventTypes[E]) => void;

interface WebkitWindow {
  webkit?: { messageHandlers?: { bridge?: { postMessage(message: unknown): Promise<unknown> } } };
  __quilletTransport?: Transport;
}

export function defaultTransport(win: unknown): Transport {
  const w = win as WebkitWindow;
  const handler = w.webkit?.messageHandlers?.bridge;
  if (handler) return (request) => handler.postMessage(request);
  if (typeof w.__quilletTransport === "function") return w.__quilletTransport;
  return () => Promise.reject(new BridgeError("UNAVAILABLE", "No host is connected to this page."));
}

function isReply(value: unknown): value is Reply {
  return typeof value === "object" && value !== null && typeof (value as { ok?: unknown }).ok === "boolean";
}

export class Bridge {
  private nextId = 1;
  private sessionId: string | null = null;
  private pending: Array<{ event: string; payload: unknown; sessionId: unknown }> = [];
  private handlers = new Map<string, Set<(payload: unknown) => void>>();
  private helloPromise: Promise<Hello> | null = null;

  constructor(private readonly transport: Transport) {}

  async call<M extends MethodName>(
    method: M,
    ...args: MethodTypes[M]["params"] extends Record<string, never>
      ? [params?: MethodTypes[M]["params"]]
      : [params: MethodTypes[M]["params"]]
  ): Promise<MethodTypes[M]["result"]> {
    const request: Request = { id: this.nextId++, method, params: (args[0] ?? {}) as Record<string, unknown> };
    let reply: unknown;
    try {
      reply = await this.transport(request);
    } catch (err) {
      if (err instanceof BridgeError) throw err;
      throw new BridgeError("TRANSPORT", err instanceof Error ? err.message : String(err));
    }
    if (!isReply(reply)) throw new BridgeError("TRANSPORT", `Malformed reply to ${method}`);
    if (!reply.ok) throw new BridgeError(reply.code, reply.message);
    return reply.result as MethodTypes[M]["result"];
  }

  /** Calls `session.hello` once; events that arrived before it are then filtered and delivered. */
  hello(): Promise<Hello> {
    if (!this.helloPromise) {
      this.helloPromise = this.call("session.hello").then((hello) => {
        this.sessionId = hello.sessionId;
        const queued = this.pending;
        this.pending = [];
        for (const e of queued) this.emit(e.event, e.payload, e.sessionId);
        return hello;
      });
    }
    return this.helloPromise;
  }

  on<E extends EventName>(event: E, handler: Handler<E>): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set!.delete(h);
  }

  /** Entry point for the host (`window.__host.emit`). */
  emit(event: string, payload: unknown, sessionId?: unknown): void {
    if (this.sessionId === null) {
      this.pending.push({ event, payload, sessionId });
      return;
    }
    if (sessionId !== this.sessionId) return;
    const set = this.handlers.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (err) {
        console.error(`[Quillet] handler for ${event} failed:`, err);
      }
    }
  }
}
