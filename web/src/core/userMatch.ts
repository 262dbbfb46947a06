// How typed text finds a user wherever users are looked up by what people call them: the mention
// suggestions of the composer and the member search of the guild settings. The shown name and
// the login are both compared without regard to letter case; only where the text may stand
// differs (a mention is typed from the start of a name, a search finds a name anywhere).

export type MatchPlace = "start" | "anywhere";

export function userMatches(shownName: string, login: string | undefined, typed: string, place: MatchPlace): boolean {
  const needle = typed.toLowerCase();
  const found = (text: string) => {
    const folded = text.toLowerCase();
    return place === "start" ? folded.startsWith(needle) : folded.includes(needle);
  };
  return found(shownName) || (login !== undefined && found(login));
}
