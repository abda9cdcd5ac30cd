/*
 * Finds which programs a shell command line starts and keeps, per conversation, the rules the user
 * allowed for the rest of it. RulesForCall turns a call into rules: a plain tool gives its own
 * name, and a shell call gives the prefix plus each program CommandPrograms finds. SessionRules
 * keeps pending offers by request id and granted rules by conversation under one mutex. Offer
 * stores an offer, Take claims it once and Allow grants its rules. Covers is then true only when
 * every rule of a call is granted.
 */
#include "app/session_rules.hpp"

#include <algorithm>

#include "util/json.hpp"

namespace quorrin::app {

namespace {

// One word of a command line: its text with quotes removed, and whether
// the shell would expand something in it.
struct Word {
  std::string text;
  bool expands = false;
};

// A token: a word, or an operator ("&&", "|", ";", ">", "<&", …).
struct Token {
  // Only one member is meaningful: `text` for an operator, `word` for a word.
  bool op = false;
  std::string text;
  Word word;
};

// An empty string is not digits, so a redirect with no number before it is never read as naming a
// descriptor.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a command line into words and operators the way a POSIX shell
// reads it, as far as that matters for knowing which programs it starts.
// Nothing for anything that starts programs the text does not name:
// command and process substitution, subshells, here-documents.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  Word cur;
  bool started = false;  // a word is open (possibly empty, as in "")
  // Only an open word is pushed, so runs of blanks make no empty words, while "" still gives one
  // empty word.
  auto flush = [&] {
    if (started) out.push_back(Token{false, {}, cur});
    cur = Word{};
    started = false;
  };
  auto push_op = [&](std::string op) {
    flush();
    out.push_back(Token{true, std::move(op), {}});
  };
  size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    char next = i + 1 < n ? s[i + 1] : '\0';
    switch (c) {
      case ' ':
      case '\t':
      case '\r': flush(); break;
      // A newline ends a command just as ';' does, so "a\nb" is read as two commands.
      case '\n':
      case ';': push_op(";"); break;
      case '&':
        if (next == '&') {
          push_op("&&");
          ++i;
        } else if (next == '>') {
          ++i;
          if (i + 1 < n && s[i + 1] == '>') ++i;
          push_op("&>");
        } else {
          push_op("&");
        }
        break;
      case '|':
        // "||" stays its own separator. "|&" is read as "|", since both feed the next command.
        if (next == '|' || next == '&') ++i;
        push_op(next == '|' ? "||" : "|");
        break;
      case '>':
      case '<': {
        // "2>" names a descriptor, not a word.
        if (started && !cur.expands && all_digits(cur.text)) {
          // In "make 2>/dev/null" the open word "2" is dropped, leaving "make", then ">" and
          // "/dev/null".
          cur = Word{};
          started = false;
        }
        if (next == '(') return std::nullopt;              // process substitution
        if (c == '<' && next == '<') return std::nullopt;  // here-document or here-string
        std::string op(1, c);
        // The operator takes one following character, giving for example ">>", ">&" or "<&".
        if (next == '>' || next == '|' || next == '&') {
          op += next;
          ++i;
        }
        push_op(op);
        break;
      }
      // Grouping and backquote substitution could start programs that the tokens would not show,
      // so the whole line is refused.
      case '(':
      case ')':
      case '`': return std::nullopt;
      case '$':
        if (next == '(') return std::nullopt;
        // `$name` is kept as text but marks the word as expanding, so its real value is unknown
        // until the shell runs.
        cur.expands = true;
        cur.text += c;
        started = true;
        break;
      case '\\':
        // Backslash-newline joins two lines. Any other escaped character is taken literally, and a
        // lone trailing backslash is dropped.
        if (next == '\n') {
          ++i;
        } else if (i + 1 < n) {
          cur.text += next;
          started = true;
          ++i;
        }
        break;
      case '#':
        // '#' starts a comment only where no word is open. The skip stops before the newline, so
        // the newline still ends the command.
        if (!started) {
          while (i + 1 < n && s[i + 1] != '\n') ++i;
        } else {
          cur.text += c;
        }
        break;
      case '\'': {
        started = true;
        size_t end = s.find('\'', i + 1);
        // An unclosed single quote refuses the line. Otherwise everything up to the next quote is
        // taken literally.
        if (end == std::string_view::npos) return std::nullopt;
        cur.text.append(s.substr(i + 1, end - i - 1));
        i = end;
        break;
      }
      case '"': {
        started = true;
        size_t j = i + 1;
        for (; j < n && s[j] != '"'; ++j) {
          char d = s[j];
          if (d == '`' || (d == '$' && j + 1 < n && s[j + 1] == '(')) return std::nullopt;
          if (d == '$') cur.expands = true;
          if (d == '\\' && j + 1 < n) {
            char e = s[j + 1];
            if (e == '$' || e == '`' || e == '"' || e == '\\' || e == '\n') {
              if (e != '\n') cur.text += e;
              ++j;
              continue;
            }
          }
          cur.text += d;
        }
        // Reaching the end without a closing quote refuses the line.
        if (j >= n) return std::nullopt;
        i = j;
        break;
      }
      default: cur.text += c; started = true;
    }
  }
  flush();
  return out;
}

// These operators end one simple command; redirections stay inside the segment being read.
bool is_separator(const std::string& op) { return op == ";" || op == "&" || op == "&&" || op == "||" || op == "|"; }

// A word is an assignment when the text before its first '=' is a shell name: letters and '_',
// with digits allowed after the first character. "CC=gcc" qualifies, while "1X=2" and "=x" do not.
bool is_assignment(const Word& w) {
  size_t eq = w.text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = w.text[i];
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Taking the last part after either slash means a path such as "/usr/bin/sudo" still matches the
// listed name "sudo".
std::string base_name(const std::string& p) {
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Programs whose whole purpose is to run other commands, or to run them
// with other rights: allowing one of them would allow anything.
bool runs_other_commands(const std::string& program) {
  static const std::set<std::string> names = {
      "sh",       "bash",   "zsh",     "dash",    "ksh",    "mksh",       "fish",
      "csh",      "tcsh",   "ash",     "busybox", "pwsh",   "powershell", "powershell.exe",
      "pwsh.exe", "cmd",    "cmd.exe", "eval",    "source", ".",          "sudo",
      "su",       "doas",   "xargs",   "nice",    "ionice", "timeout",    "watch",
      "parallel", "chroot", "setsid",  "strace",  "ltrace", "nsenter",    "unshare",
      "flock",    "script", "stdbuf",  "taskset",
  };
  return names.count(base_name(program)) > 0;
}

// These words begin or end compound commands whose bodies the segment reader does not follow, so a
// segment whose program word is one of them yields nothing.
bool is_keyword(const std::string& w) {
  static const std::set<std::string> words = {"if",    "then", "else", "elif", "fi",    "for",    "while",
                                              "until", "do",   "done", "case", "esac",  "select", "function",
                                              "[[",    "]]",   "{",    "}",    "coproc"};
  return words.count(w) > 0;
}

// Wrappers that run the rest of their words as the command; with options
// of their own their meaning is not worth guessing.
bool is_wrapper(const std::string& w) {
  return w == "env" || w == "time" || w == "nohup" || w == "command" || w == "exec" || w == "builtin" || w == "!";
}

// A glob in the program word lets the shell pick the program from files at run time.
bool has_glob(const std::string& w) { return w.find_first_of("*?[") != std::string::npos; }

// The program one simple command starts; "" for a command of assignments
// only; nothing when it cannot be known or would run arbitrary commands.
std::optional<std::string> program_of(const std::vector<Token>& seg) {
  std::vector<Word> words;
  for (size_t i = 0; i < seg.size(); ++i) {
    if (!seg[i].op) {
      words.push_back(seg[i].word);
      continue;
    }
    const std::string& op = seg[i].text;
    // Each redirect needs a word after it. An operator at the segment's end, or followed by
    // another operator, refuses the segment.
    if (i + 1 >= seg.size() || seg[i + 1].op) return std::nullopt;
    const Word& target = seg[++i].word;
    if (op == "<") continue;  // reads a file: harmless
    if (target.expands) return std::nullopt;
    // Duplicating or closing a descriptor, as in "2>&1" or ">&-", writes no file.
    if ((op == ">&" || op == "<&") && (all_digits(target.text) || target.text == "-")) continue;
    // Writing into files is more than running the program: ask for it.
    if (target.text != "/dev/null") return std::nullopt;
  }
  // Leading assignments such as "LANG=C" only set the program's environment and are skipped.
  size_t k = 0;
  while (k < words.size() && is_assignment(words[k])) ++k;
  // "FOO=1 env BAR=2 nohup make -j4" skips through to "make". "env -i ls" is refused, because an
  // option follows the wrapper.
  while (k < words.size() && is_wrapper(words[k].text)) {
    bool env = words[k].text == "env";
    ++k;
    if (k < words.size() && !words[k].text.empty() && words[k].text[0] == '-') return std::nullopt;
    while (env && k < words.size() && is_assignment(words[k])) ++k;
  }
  // A segment of assignments only, such as "X=1", gives "", which names no program.
  if (k >= words.size()) return std::string();
  const Word& prog = words[k];
  if (prog.expands || prog.text.empty() || has_glob(prog.text)) return std::nullopt;
  if (is_keyword(prog.text) || runs_other_commands(prog.text)) return std::nullopt;
  return prog.text;
}

}  // namespace

// "make && make test | tee log 2>&1" gives ["make","tee"]: each separator closes a segment, and
// repeats are kept once in first-seen order. One unreadable segment refuses the whole line. A line
// that names no program at all also gives nothing.
std::optional<std::vector<std::string>> CommandPrograms(std::string_view command) {
  auto tokens = tokenize(command);
  if (!tokens) return std::nullopt;
  std::vector<std::string> programs;
  std::vector<Token> seg;
  auto close = [&]() -> bool {
    auto p = program_of(seg);
    seg.clear();
    if (!p) return false;
    if (!p->empty() && std::find(programs.begin(), programs.end(), *p) == programs.end()) programs.push_back(*p);
    return true;
  };
  for (auto& t : *tokens) {
    if (t.op && is_separator(t.text)) {
      if (!close()) return std::nullopt;
      continue;
    }
    seg.push_back(std::move(t));
  }
  if (!close()) return std::nullopt;
  if (programs.empty()) return std::nullopt;
  return programs;
}

std::vector<std::string> RulesForCall(const llm::ApprovalRequest& req) {
  // An empty result means no rule can cover the call, so Covers is false for it. Input that is not
  // a JSON object, or a command CommandPrograms refuses, also gives an empty result.
  if (req.Tool.empty()) return {};
  if (req.Tool != "shell") return {req.Tool};
  auto args = parse_json(req.Input);
  if (!args || !args->is_object()) return {};
  std::string command = json_string(*args, "command");
  auto programs = CommandPrograms(command);
  if (!programs) return {};
  std::vector<std::string> rules;
  for (const auto& p : *programs) rules.push_back(std::string(kShellRulePrefix) + p);
  return rules;
}

bool IsReadOnlyTool(const std::string& tool) {
  static const std::set<std::string> names = {
      "read", "ls", "glob", "grep", "find_symbol", "find_references", "system_info", "todo_write"};
  return names.count(tool) > 0;
}

bool SessionRules::Covers(const std::string& conversation, const llm::ApprovalRequest& req) const {
  // The rules are computed before locking, since RulesForCall reads no shared state. With only the
  // make rule granted, "make && rm x" is not covered.
  auto rules = RulesForCall(req);
  if (rules.empty()) return false;
  std::lock_guard lock(mu_);
  auto it = allowed_.find(conversation);
  if (it == allowed_.end()) return false;
  return std::all_of(rules.begin(), rules.end(), [&](const std::string& r) { return it->second.count(r) > 0; });
}

void SessionRules::Offer(const std::string& id, const std::string& conversation, std::vector<std::string> rules) {
  // An empty rule list is not stored, so a later Take finds nothing. A second offer under the same
  // id replaces the first.
  if (rules.empty()) return;
  std::lock_guard lock(mu_);
  offers_[id] = Offered{conversation, std::move(rules)};
}

void SessionRules::Withdraw(const std::string& id) {
  std::lock_guard lock(mu_);
  offers_.erase(id);
}

std::optional<SessionRules::Offered> SessionRules::Take(const std::string& id) {
  // The offer is removed as it is taken, so a second answer to the same request id finds nothing
  // and grants nothing.
  std::lock_guard lock(mu_);
  auto it = offers_.find(id);
  if (it == offers_.end()) return std::nullopt;
  Offered out = std::move(it->second);
  offers_.erase(it);
  return out;
}

void SessionRules::Allow(const std::string& conversation, const std::vector<std::string>& rules) {
  if (rules.empty()) return;
  std::lock_guard lock(mu_);
  // Rules are added to the conversation's set, so granting one twice keeps a single copy.
  allowed_[conversation].insert(rules.begin(), rules.end());
}

std::vector<std::string> SessionRules::List(const std::string& conversation) const {
  std::lock_guard lock(mu_);
  auto it = allowed_.find(conversation);
  if (it == allowed_.end()) return {};
  // The list comes back in sorted order, because it is copied from a set.
  return {it->second.begin(), it->second.end()};
}

std::vector<std::string> SessionRules::Revoke(const std::string& conversation, const std::string& rule) {
  {
    std::lock_guard lock(mu_);
    auto it = allowed_.find(conversation);
    if (it != allowed_.end()) {
      it->second.erase(rule);
      if (it->second.empty()) allowed_.erase(it);
    }
  }
  return List(conversation);
}

void SessionRules::Clear() {
  std::lock_guard lock(mu_);
  allowed_.clear();
}

bool SessionRules::Forget(const std::vector<std::string>& conversations) {
  std::lock_guard lock(mu_);
  size_t forgotten = 0;
  // Returns true when at least one conversation had rules, which tells the caller whether anything
  // changed.
  for (const auto& c : conversations) forgotten += allowed_.erase(c);
  return forgotten > 0;
}

std::map<std::string, std::vector<std::string>> SessionRules::All() const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::vector<std::string>> out;
  // A copy for the caller to store, taken under the lock and sorted by conversation and rule.
  for (const auto& [conversation, rules] : allowed_) out[conversation].assign(rules.begin(), rules.end());
  return out;
}

void SessionRules::Restore(const std::map<std::string, std::vector<std::string>>& rules) {
  std::lock_guard lock(mu_);
  // Everything held is replaced. Empty rules, empty conversation ids and conversations left with
  // no rules are dropped, so the result has the same shape Allow builds.
  allowed_.clear();
  for (const auto& [conversation, list] : rules) {
    std::set<std::string> kept;
    for (const auto& r : list)
      if (!r.empty()) kept.insert(r);
    if (!conversation.empty() && !kept.empty()) allowed_[conversation] = std::move(kept);
  }
}

}  // namespace quorrin::app
