// How the page names what the user allowed for a conversation. The backend
// names a rule by the tool ("edit") or, for shell commands, by one program
// ("shell:pytest").
const SHELL = "shell:";

/** The rule as the user reads it: the program for a shell rule, else the tool. */
export function ruleLabel(rule: string): string {
  return rule.startsWith(SHELL) ? rule.slice(SHELL.length) : rule;
}

/** What a rule allows, as one line of the permission picker. */
export function ruleDescription(rule: string): string {
  return rule.startsWith(SHELL) ? `命令 ${ruleLabel(rule)}` : `工具 ${rule}`;
}
