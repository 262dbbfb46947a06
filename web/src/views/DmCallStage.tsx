// The call area above a direct conversation. The call views draw into it; until a call of this
// conversation exists there is nothing to show.
export interface DmCallStageProps {
  dmId: string;
  partnerId: string;
}

export function DmCallStage(_props: DmCallStageProps) {
  return null;
}
