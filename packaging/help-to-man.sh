#!/bin/sh
# Writes a manual page (roff) for a program from its own --help and --version, so that the
# page says exactly what the installed program says and never falls behind it.
#
#   help-to-man.sh PROGRAM "SUMMARY" OUT
#
# How the help text is read:
#   "usage: NAME ..." lines (and "or: ..." lines, or lines that     SYNOPSIS, one line each
#     start with NAME, after them)
#   the paragraphs after the synopsis                              DESCRIPTION
#   indented lines that start with "-": the option, two or more    OPTIONS, one item each;
#     spaces, its text; deeper indented lines continue the text    a heading line such as
#                                                                  "Line options:" before
#                                                                  them names a subsection
#   a paragraph that starts "Word word:" (up to three words)       a section of that name,
#                                                                  e.g. EXIT STATUS
#   other indented lines                                           kept as they are (examples)
set -eu

if [ $# -ne 3 ]; then
  echo "usage: help-to-man.sh PROGRAM SUMMARY OUT" >&2
  exit 2
fi
program=$1
summary=$2
out=$3
name=$(basename "$program")

# The C locale: the page must not depend on who builds it.
if ! help=$(LC_ALL=C "$program" --help) || ! version=$(LC_ALL=C "$program" --version) ||
  [ -z "$help" ] || [ -z "$version" ]; then
  echo "help-to-man.sh: $program gave no --help or no --version" >&2
  exit 1
fi
version=$(printf '%s\n' "$version" | head -n 1)

tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT

printf '%s\n' "$help" | LC_ALL=C awk -v name="$name" -v summary="$summary" \
  -v version="$version" '
# roff would take a leading dot or apostrophe for a request and a backslash for an escape.
# The hyphens of an option ("--max-time") must stay minus signs so that it can be copied.
function text(s,    out, i, c, prev, option) {
  gsub(/\\/, "\\e", s)
  out = ""
  prev = " "
  option = 0
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "-" && (option || (prev ~ /[ \[(|"\/=,]/ && substr(s, i + 1, 1) ~ /[-A-Za-z]/))) {
      out = out "\\-"
      option = 1
    } else {
      out = out c
      if (c !~ /[A-Za-z0-9_]/) option = 0
    }
    prev = c
  }
  if (out ~ /^[.\047]/) out = "\\&" out
  return out
}

# One word of a synopsis or an option: options bold, placeholders (IMAGE, N) italic, with
# brackets, bars and commas around them left plain.
function word(w,    lead, tail, core) {
  lead = ""
  tail = ""
  while (w ~ /^[\[(]/) { lead = lead substr(w, 1, 1); w = substr(w, 2) }
  while (w ~ /([\]),]|\.\.\.)$/) {
    if (w ~ /\.\.\.$/) { tail = "..." tail; w = substr(w, 1, length(w) - 3) }
    else { tail = substr(w, length(w), 1) tail; w = substr(w, 1, length(w) - 1) }
  }
  if (w ~ /^-/) core = "\\fB" text(w) "\\fR"
  else if (w ~ /^[A-Z][A-Z0-9_.]*$/) core = "\\fI" text(w) "\\fR"
  else core = text(w)
  return text(lead) core text(tail)
}

function words(s,    n, parts, i, out) {
  n = split(s, parts, /[ \t]+/)
  out = ""
  for (i = 1; i <= n; i++) {
    if (parts[i] == "") continue
    out = out (out == "" ? "" : " ") word(parts[i])
  }
  return out
}

function section(title) {
  printf ".SH %s\n", toupper(title)
  sections[toupper(title)] = 1
  fresh = 1
}

function end_example() {
  if (example) print ".fi\n.RE"
  example = 0
}

function is_option(s) { return s ~ /^[ \t]+-/ }
function is_indented(s) { return s ~ /^[ \t]/ }
function is_blank(s) { return s ~ /^[ \t]*$/ }
# A line that names what follows, "Line options:" or "Exit status: 0 ...".
function heading_of(s) {
  if (s ~ /^[A-Z][a-z]*( [a-z]+)?( [a-z]+)?:( |$)/) return substr(s, 1, index(s, ":") - 1)
  return ""
}

{ lines[++n] = $0 }

END {
  printf ".TH %s 1 \"\" \"%s\" \"User Commands\"\n", toupper(text(name)), text(version)
  print ".SH NAME"
  printf "%s \\- %s\n", text(name), text(summary)

  start = 1   # the next line begins a paragraph
  item = 0    # the lines that follow continue an option item
  example = 0
  for (i = 1; i <= n; i++) {
    s = lines[i]
    if (is_blank(s)) {
      end_example()
      start = 1
      item = 0
      in_synopsis = 0
      continue
    }
    # A further usage line under the first, indented and led by the program name.
    t = s
    sub(/^[ \t]+/, "", t)
    if (in_synopsis && is_indented(s) && t != "" && substr(t, 1, length(name) + 1) == name " ") {
      s = "or: " t
    }
    if (tolower(s) ~ /^usage: / || (in_synopsis && s ~ /^[ \t]*or: /)) {
      if (!synopsis) section("Synopsis")
      else print ".br"
      sub(/^[ \t]*([Uu]sage|or): +/, "", s)
      split(s, first, / /)
      printf ".B %s\n%s\n", text(first[1]), words(substr(s, length(first[1]) + 2))
      synopsis = 1
      in_synopsis = 1
      start = 0
      continue
    }
    if (is_option(s)) {
      end_example()
      if (!("OPTIONS" in sections)) section("Options")
      sub(/^[ \t]+/, "", s)
      # The option ends where two spaces separate it from its text.
      at = match(s, /[ \t][ \t]+/)
      option = at ? substr(s, 1, RSTART - 1) : s
      rest = at ? substr(s, RSTART + RLENGTH) : ""
      printf ".TP\n%s\n", words(option)
      if (rest != "") print text(rest)
      item = 1
      start = 0
      continue
    }
    if (is_indented(s) && item) {
      sub(/^[ \t]+/, "", s)
      print text(s)
      continue
    }
    item = 0
    if (is_indented(s)) {
      if (!example) {
        print (fresh ? "" : ".PP\n") ".RS\n.nf"
        example = 1
        fresh = 0
      }
      sub(/^[ \t]+/, "", s)
      print text(s)
      continue
    }
    end_example()
    h = start ? heading_of(s) : ""
    if (h != "") {
      rest = substr(s, length(h) + 2)
      sub(/^[ \t]+/, "", rest)
      if (rest == "" && is_option(lines[i + 1])) {
        # A group of options under its own name.
        if (!("OPTIONS" in sections)) section("Options")
        if (tolower(h) != "options") printf ".SS \"%s\"\n", text(h)
        start = 0
        continue
      }
      section(h)
      s = rest
      if (s == "") { start = 0; continue }
    } else if (start) {
      if (!("DESCRIPTION" in sections)) section("Description")
      if (!fresh) print ".PP"
    }
    print text(s)
    fresh = 0
    start = 0
  }
  end_example()
}
' > "$tmp"

mv "$tmp" "$out"
trap - EXIT
