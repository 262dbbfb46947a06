// The gateway's current socket and sending on it. Kept apart from the connection and the
// dispatcher, so that the modules that send (presence, typing, voice state) depend only on this
// and the dispatcher may call them without a circle of imports.

let current: WebSocket | null = null;

export function currentGatewaySocket(): WebSocket | null {
  return current;
}

export function setCurrentGatewaySocket(socket: WebSocket | null): void {
  current = socket;
}

/** Sends one frame when the socket is open; otherwise the frame is dropped (nothing is queued). */
export function gatewaySend(type: string, data: unknown): void {
  const socket = current;
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send(JSON.stringify({ t: type, d: data }));
}
