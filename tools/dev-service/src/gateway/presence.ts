import { dmsOf, guildsOf, relatedUserIds } from "../audience.ts";
import type { CallState, User, UserStatus, VoiceState } from "../records.ts";
import type { Service } from "../service.ts";
import { dmChannelFor, userRecord, wireGuild } from "../views.ts";

/** Whether others see the user online: connected and not invisible. */
export function isVisible(svc: Service, userId: string): boolean {
  const account = svc.store.data.accounts[userId];
  return !!account && svc.hub.isConnected(userId) && account.presence !== "invisible";
}

export function presenceOf(svc: Service, userId: string): { user_id: string; online: boolean; status: UserStatus | "" } {
  const visible = isVisible(svc, userId);
  const account = svc.store.data.accounts[userId];
  return { user_id: userId, online: visible, status: visible && account ? account.presence : "" };
}

/** Tells everyone who sees the user how the user now appears, and the user what they chose. */
export function announcePresence(svc: Service, userId: string): void {
  const account = svc.store.data.accounts[userId];
  if (!account) return;
  svc.hub.send(relatedUserIds(svc.store.data, userId), "presence", presenceOf(svc, userId));
  svc.hub.send([userId], "presence", {
    user_id: userId,
    online: svc.hub.isConnected(userId),
    status: account.presence,
  });
}

/** Tells `viewerId` about `subjectId` when the subject is visibly online. */
export function sendPresenceTo(svc: Service, viewerId: string, subjectId: string): void {
  if (isVisible(svc, subjectId)) svc.hub.send([viewerId], "presence", presenceOf(svc, subjectId));
}

export function readyPayload(svc: Service, userId: string): unknown {
  const data = svc.store.data;
  const account = data.accounts[userId];
  if (!account) throw new Error(`unknown user ${userId}`);
  const related = relatedUserIds(data, userId);
  const users: User[] = [userRecord(data, userId), ...[...related].map((id) => userRecord(data, id))];
  const guilds = guildsOf(data, userId);
  const myChannels = new Set(guilds.flatMap((guild) => guild.channels.map((channel) => channel.id)));

  const online = [userId, ...[...related].filter((id) => isVisible(svc, id))];
  const statuses: Record<string, UserStatus> = { [userId]: account.presence };
  for (const id of online) {
    const other = data.accounts[id];
    if (other && id !== userId) statuses[id] = other.presence;
  }

  const voice: VoiceState[] = [...svc.store.live.voice.values()].filter(
    (state) => state.channel_id !== null && myChannels.has(state.channel_id),
  );
  const dms = dmsOf(data, userId);
  const calls: CallState[] = dms
    .map((dm) => svc.store.live.calls.get(dm.id))
    .filter((call): call is CallState => call !== undefined);

  return {
    user: userRecord(data, userId),
    users,
    guilds: guilds.map(wireGuild),
    online,
    voice,
    friends: Object.entries(data.friendships[userId] ?? {}).map(([user_id, status]) => ({ user_id, status })),
    dms: dms.map((dm) => dmChannelFor(dm, userId)),
    statuses,
    calls,
    my_status: account.presence,
    app_name: svc.config.appName,
  };
}
