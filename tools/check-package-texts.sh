#!/usr/bin/env bash
# Checks the texts a package installs beside the programs, as a packager and
# the software centres meet them:
#   - the AppStream metainfo passes `appstreamcli validate --no-net`, its newest
#     release is the program's version, it launches the desktop entry given and
#     provides both programs;
#   - the desktop entry passes desktop-file-validate without a word;
#   - the polkit policy is well-formed, asks for the administrator at every
#     start (no auth_admin_keep, no yes) and names its vendor and vendor URL;
#   - each manual page is compressed, `man -l` renders it without a warning,
#     and it names exFAT, disk images and the State column's words; the
#     console program's page documents every command and option the usage
#     text of src/cli/options.cpp gives;
#   - the changelog is compressed and its newest entry is the version;
#   - the bash completion loads, completes `salvik-cli sc` to scan, offers
#     each command's options (those of the usage text) and files for SOURCE.
# Every failed check is said; the exit status is 1 when any failed.
#
# Usage:
#   check-package-texts.sh --version X.Y.Z --metainfo FILE --desktop FILE
#       --policy FILE --man FILE.1.gz [--man ...] --changelog FILE.gz
#       --completion FILE
set -uo pipefail
shopt -s extglob
export LC_ALL=C.UTF-8

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version= metainfo= desktop= policy= changelog= completion=
mans=()
while (($#)); do
  case $1 in
  --version) version=$2 ;;
  --metainfo) metainfo=$2 ;;
  --desktop) desktop=$2 ;;
  --policy) policy=$2 ;;
  --man) mans+=("$2") ;;
  --changelog) changelog=$2 ;;
  --completion) completion=$2 ;;
  *) echo "check-package-texts: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -n $version && -n $metainfo && -n $desktop && -n $policy && -n $changelog && -n $completion ]] &&
  ((${#mans[@]})) || { echo "check-package-texts: an argument is missing" >&2; exit 2; }

failed=0
fail() { echo "check-package-texts: FAIL: $*" >&2; failed=1; }
ok() { echo "check-package-texts: ok: $*" >&2; }
for tool in appstreamcli desktop-file-validate man python3 gzip; do
  command -v "$tool" >/dev/null || { fail "$tool is not installed (scripts/install-deps.sh installs it)"; }
done
((failed)) && exit 1

# The usage text: per command, the options it takes.
declare -A usage_options
while read -r command rest; do
  usage_options[$command]=$(grep -o -- '--[a-z]*' <<<"$rest" | sort -u | tr '\n' ' ')
done < <(sed -n 's/^ *"  salvik-cli \([a-z]*\) *\(.*\)\\n"$/\1 \2/p' "$REPO/src/cli/options.cpp")
for command in drives scan recover wipe cat update; do
  [[ -v usage_options[$command] ]] || fail "the usage text in src/cli/options.cpp has no line for $command"
done

# ---- AppStream metainfo ----
if out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
  ok "appstreamcli validate: $(tail -1 <<<"$out")"
else
  fail "appstreamcli validate $metainfo:"$'\n'"$out"
fi
desktop_id=$(basename "$desktop")
python3 - "$metainfo" "$version" "$desktop_id" <<'PY' || failed=1
import sys, xml.etree.ElementTree as ET
path, version, desktop_id = sys.argv[1:]
root = ET.parse(path).getroot()
bad = []
cid = root.findtext("id")
if root.get("type") != "desktop-application": bad.append("type is not desktop-application")
if desktop_id != cid + ".desktop": bad.append(f"the desktop entry {desktop_id} is not named by the id {cid}")
launch = [l.text for l in root.findall("launchable") if l.get("type") == "desktop-id"]
if launch != [desktop_id]: bad.append(f"launchable desktop-id is {launch}, not {desktop_id}")
binaries = sorted(b.text for b in root.findall("provides/binary"))
if binaries != ["salvik", "salvik-cli"]: bad.append(f"provides binaries {binaries}")
releases = root.findall("releases/release")
if not releases or releases[0].get("version") != version:
    bad.append(f"the newest release is {releases[0].get('version') if releases else None}, not {version}")
if root.find("content_rating[@type='oars-1.1']") is None: bad.append("no OARS content rating")
# Addresses are the build's settings: none where none is set, https where one is.
homepage = root.findtext("url[@type='homepage']")
if homepage is not None and not homepage.startswith("https://"): bad.append(f"homepage {homepage}")
shots = [i.text for i in root.findall("screenshots/screenshot/image")]
if not all((s or "").startswith("https://") for s in shots): bad.append(f"screenshots {shots}")
text = ET.tostring(root, encoding="unicode")
for word in ("exFAT", "disk image"):
    if word not in text: bad.append(f"the metainfo does not name {word}")
for b in bad: print("check-package-texts: FAIL: metainfo: " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

# ---- desktop entry ----
out=$(desktop-file-validate "$desktop" 2>&1)
if [[ $? -eq 0 && -z $out ]]; then ok "desktop-file-validate $desktop_id"; else fail "desktop-file-validate $desktop:"$'\n'"$out"; fi
comment=$(sed -n 's/^Comment=//p' "$desktop")
[[ $comment == *exFAT* && $comment == *"disk image"* ]] || fail "the desktop entry's Comment does not name exFAT and disk images: $comment"

# ---- polkit policy ----
python3 - "$policy" <<'PY' || failed=1
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
bad = []
if not (root.findtext("vendor") or "").strip(): bad.append("no vendor")
vendor_url = root.findtext("vendor_url")
if vendor_url is not None and not vendor_url.startswith("https://"): bad.append(f"vendor_url {vendor_url}")
actions = root.findall("action")
if not actions: bad.append("no action")
for a in actions:
    for key in ("allow_any", "allow_inactive", "allow_active"):
        value = a.findtext("defaults/" + key)
        if value != "auth_admin": bad.append(f"{a.get('id')} {key} is {value}, not auth_admin")
    if not a.findtext("description") or not a.findtext("message"): bad.append(f"{a.get('id')} lacks description or message")
for b in bad: print("check-package-texts: FAIL: polkit policy: " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

# ---- manual pages ----
for page in "${mans[@]}"; do
  name=$(basename "$page")
  if [[ $name != *.1.gz ]] || ! gzip -t "$page" 2>/dev/null; then
    fail "$name is not a gzip-compressed section 1 page"
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  [[ -z $warnings ]] || fail "man -l $name warns:"$'\n'"$warnings"
  [[ -n $text ]] || { fail "man -l $name renders nothing"; continue; }
  missing=()
  for word in exFAT "disk image" Intact "Partly overwritten" Guessed Overwritten --version; do
    grep -qF -- "$word" <<<"$text" || missing+=("$word")
  done
  if [[ $name == salvik-cli.1.gz ]]; then
    for command in "${!usage_options[@]}"; do
      grep -qE -- "salvik-cli $command\b" <<<"$text" || missing+=("$command")
      for option in ${usage_options[$command]}; do
        grep -qE -- "(^|[^-])$option\b" <<<"$text" || missing+=("$option")
      done
    done
    grep -qF -- "IMAGE:N" <<<"$text" || missing+=("IMAGE:N")
  fi
  ((${#missing[@]})) && fail "$name does not document: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"
  [[ -z $warnings && ${#missing[@]} -eq 0 ]] && ok "$name renders without warnings and documents its options"
done

# ---- changelog ----
if gzip -t "$changelog" 2>/dev/null; then
  top=$(gzip -dc "$changelog" | head -1)
  [[ $top =~ ^salvik\ \(${version//./\\.}-[0-9]+\)\  ]] && ok "changelog: $top" ||
    fail "the changelog's newest entry is not version $version: $top"
else
  fail "$(basename "$changelog") is not gzip-compressed"
fi

# ---- bash completion ----
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/disk.img" "$scratch/notes.txt"
mkdir "$scratch/out"
# complete WORD... : what the completion offers for the command line, the last
# word being the one under the cursor; one offer a line.
out=$(cd "$scratch" && bash --norc --noprofile -c '
  set -u
  source /usr/share/bash-completion/bash_completion || exit 3
  source "$1" || exit 4
  complete -p salvik-cli >/dev/null && complete -p salvik >/dev/null || exit 5
  shift
  run() {
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local fn=$(complete -p "$1" | sed "s/.*-F \([^ ]*\).*/\1/")
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "$* => $(printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " ")"
  }
  run salvik-cli sc
  run salvik-cli ""
  for c in scan recover wipe cat update; do run salvik-cli $c disk.img --; done
  run salvik-cli scan di
  run salvik-cli scan disk.img --codepage 8
  run salvik-cli scan disk.img --format ""
  run salvik-cli recover disk.img --to o
  run salvik-cli recover disk.img --codepage 850 --all ""
  run salvik --v
  run salvik di
' completion "$(realpath "$completion")" 2>&1)
status=$?
if ((status)); then
  fail "the completion did not load in bash (status $status): $out"
else
  expect() { # LINE-PREFIX WORD...: the offers of that line hold each word
    local line
    line=$(grep -F -- "$1 =>" <<<"$out" | head -1)
    shift
    local w
    for w in "$@"; do
      [[ " ${line#*=> } " == *" $w "* ]] || fail "completion: '${line%% =>*}' does not offer $w (offers: ${line#*=> })"
    done
  }
  expect "salvik-cli sc" scan
  [[ $(grep -F -- "salvik-cli sc =>" <<<"$out") == "salvik-cli sc => scan " ]] ||
    fail "completion: 'salvik-cli sc' offers more than scan: $(grep -F -- "salvik-cli sc =>" <<<"$out")"
  expect "salvik-cli " drives scan recover wipe cat update
  for command in scan recover wipe cat update; do
    expect "salvik-cli $command disk.img --" ${usage_options[$command]}
  done
  expect "salvik-cli scan di" disk.img
  expect "salvik-cli scan disk.img --codepage 8" 850 866
  expect "salvik-cli scan disk.img --format " table tsv json
  expect "salvik-cli recover disk.img --to o" out
  # SOURCE is given: nothing more to offer.
  line=$(grep -F -- "--codepage 850 --all  =>" <<<"$out")
  [[ -n $line && -z ${line##*=>*([[:space:]])} ]] || fail "completion offers files after SOURCE: $line"
  expect "salvik --v" --version
  expect "salvik di" disk.img
  ((failed)) || ok "bash completion: $(grep -c '=>' <<<"$out") command lines complete as expected"
fi

if ((failed)); then
  echo "check-package-texts: some checks failed" >&2
  exit 1
fi
echo "check-package-texts: all checks passed" >&2
