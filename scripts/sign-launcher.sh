#!/usr/bin/env bash
# Signs an executable with Authenticode (SHA-256, one signer, RFC 3161 time
# stamp) and checks the result before it takes the executable's place.
#
#   sign-launcher.sh --in FILE [--out FILE] --cert CERT --key KEY [--pkcs11-module LIB]
#                    (--tsa-url URL [--tsa-url URL...] [--tsa-timeout S] | --tsa-certs CHAIN --tsa-key KEY)
#                    [--ca-file FILE] [--tsa-ca-file FILE] [--remove-on-failure FILE]
#   sign-launcher.sh --in FILE --extract-data OUT
#   sign-launcher.sh --in FILE --out FILE --attach-signature SIGNED_DATA [--record-signature SIG]
#                    [--tsa-url URL... [--tsa-timeout S] | --tsa-certs CHAIN --tsa-key KEY]
#                    [--ca-file FILE] [--tsa-ca-file FILE] [--remove-on-failure FILE]
#
# --cert      the signer's certificate, optionally followed by its chain (PEM)
# --key       the signer's key: a PEM file, or a key on a PKCS#11 token or HSM
#             given as a pkcs11: URI (RFC 7512), for example
#             'pkcs11:token=Release;object=codesign;type=private', with
#             --pkcs11-module naming the token's PKCS#11 library.
#             An encrypted key file's password is read from the environment
#             variable LAUNCHER_SIGN_KEY_PASSWORD, a token's PIN from
#             LAUNCHER_SIGN_PIN. Both leave the environment before any
#             program starts and are handed to osslsigncode (the password
#             also to the openssl that checks it) on its standard input, so
#             they appear in no other program's environment, on no command
#             line, in no file and in no output. The token's PIN state is read
#             first (pkcs11-tool --list-token-slots, no login): a token that
#             reports its PIN locked, or one try left, is not asked at all. A
#             PIN that the token refuses is never tried again: a token locks
#             after a few wrong PINs.
# --tsa-url   a time-stamping service; may be repeated. They are tried in
#             order, each up to 3 times (2 s apart after a quick failure),
#             until one answers; each failed try is one line on stderr as it
#             happens. The key signs once; the time stamp is added to that
#             signature afterwards (osslsigncode add), so a busy service never
#             uses the key again.
# --tsa-timeout S   the longest a try may take, in whole seconds (default 15,
#             or LAUNCHER_SIGN_TSA_TIMEOUT from the environment): a service
#             that takes the connection and never answers costs that long
#             per try.
# --tsa-certs, --tsa-key   a local time-stamp authority that osslsigncode runs
#             itself (demo and test builds, no network)
# --extract-data OUT   writes the small file (about 150 bytes) that the side
#             holding the key signs, e.g. `osslsigncode sign -pkcs11module LIB
#             -key URI -certs CERT -h sha256 -ts URL -in OUT -out SIGNED_DATA`
# --attach-signature SIGNED_DATA   puts that signature into FILE and writes
#             the result to --out after every check below. With --tsa-url or
#             --tsa-certs the time stamp is added here; otherwise the signing
#             side must have added it.
# The build record: when FILE has one beside it (FILE.intoto.jsonl, written
#             unsigned by a LAUNCHER_SIGNING=OFF build), --extract-data also
#             writes OUT.intoto.pae, which the signing side signs with the
#             same key (e.g. `openssl dgst -sha256 -sign KEY -out SIG
#             OUT.intoto.pae`), and --attach-signature takes that signature
#             back with --record-signature SIG: the record and bill of
#             materials of the signed file are written beside --out
#             (tools/verify/make_record.py) once the signature verifies with
#             the certificate that signed the launcher.
# --ca-file, --tsa-ca-file trust anchors: when given, the signed file must pass
#             `osslsigncode verify` against them
# --remove-on-failure  a file to delete when anything fails, so that a build
#             that stops here leaves no unsigned executable under the name of
#             the signed one (usually the same as --in); may be repeated
#
# Without --out the file is signed in place. The signed file is made beside
# the output and renamed over it only after every check has passed: the
# signature must be the last thing in the file (security directory start +
# size = file size), the header checksum must be right for the signed file,
# there is one signature, its signed digest is the file's own (a signature
# made for another file is refused) and it carries an RFC 3161 time stamp.
# Exit status: 0 signed, 1 failed (one line on stderr, after the lines of
# any time-stamp tries that failed), 2 usage.
set -euo pipefail

# The PIN and the password are taken out of the environment first, before any
# program starts (even dirname below): from here on they live in this shell's
# variables only and no child sees them in its environment.
pin=${LAUNCHER_SIGN_PIN-} password=${LAUNCHER_SIGN_KEY_PASSWORD-}
has_password=${LAUNCHER_SIGN_KEY_PASSWORD+set}
unset LAUNCHER_SIGN_PIN LAUNCHER_SIGN_KEY_PASSWORD

here=$(cd "$(dirname "$0")" && pwd)
layout_check=$here/../tools/verify/pe_layout.py
record_tool=$here/../tools/verify/make_record.py record_suffix=.intoto.jsonl
python=$(bash "$here/python.sh")

# Each time-stamping service is tried this many times, this many seconds
# apart after a quick failure; one try may take at most tsa_timeout seconds (a
# service that accepts the connection and never answers must not hang the
# build). The default is far above what osslsigncode add itself takes
# against a responder (bench/signing/tsa_add.py): the rest is left to the
# network and the service's own queue.
tsa_tries=3 tsa_pause=2 tsa_timeout=

in= out= cert= key= module= tsa_certs= tsa_key= ca_file= tsa_ca_file=
extract_data= attach_signature= record_signature=
tsa_urls=() remove_on_failure=()
usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit "${1:-2}"; }
while [ $# -gt 0 ]; do
  case $1 in -h|--help) usage 0 ;; esac
  [ $# -ge 2 ] || usage
  case $1 in
    --in) in=$2 ;;
    --out) out=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --pkcs11-module) module=$2 ;;
    --tsa-url) tsa_urls+=("$2") ;;
    --tsa-timeout) tsa_timeout=$2 ;;
    --tsa-certs) tsa_certs=$2 ;;
    --tsa-key) tsa_key=$2 ;;
    --ca-file) ca_file=$2 ;;
    --tsa-ca-file) tsa_ca_file=$2 ;;
    --extract-data) extract_data=$2 ;;
    --attach-signature) attach_signature=$2 ;;
    --record-signature) record_signature=$2 ;;
    --remove-on-failure) remove_on_failure+=("$2") ;;
    *) echo "sign-launcher: unknown argument $1" >&2; usage ;;
  esac
  shift 2
done

usage_error() { echo "sign-launcher: $*" >&2; exit 2; }
[ -n "$in" ] || usage
if [ -n "$extract_data" ]; then
  [ -z "$out$attach_signature$cert$key$module${tsa_urls[*]+x}$tsa_certs$tsa_key$ca_file$tsa_ca_file" ] ||
    usage_error "--extract-data takes only --in"
elif [ -n "$attach_signature" ]; then
  [ -n "$out" ] || usage_error "--attach-signature needs --out"
  [ -z "$cert$key$module" ] || usage_error "--attach-signature takes no --cert, --key or --pkcs11-module: the signature comes signed"
else
  [ -n "$cert" ] && [ -n "$key" ] || usage
fi
[ -z "$record_signature" ] || [ -n "$attach_signature" ] || usage_error "--record-signature goes with --attach-signature"
[ -n "$out" ] || out=$in
tsa_timeout=${tsa_timeout:-${LAUNCHER_SIGN_TSA_TIMEOUT:-15}}
[[ $tsa_timeout =~ ^[1-9][0-9]{0,4}$ ]] ||
  usage_error "the time limit of a time-stamp try (--tsa-timeout, LAUNCHER_SIGN_TSA_TIMEOUT) is whole seconds, 1 or more: not '$tsa_timeout'"
if [ -n "${tsa_urls[*]+x}" ] && [ -n "$tsa_certs$tsa_key" ]; then
  usage_error "give either --tsa-url or --tsa-certs/--tsa-key, not both"
fi
if [ -n "$tsa_certs$tsa_key" ] && { [ -z "$tsa_certs" ] || [ -z "$tsa_key" ]; }; then
  usage_error "a local time-stamp authority needs both --tsa-certs and --tsa-key"
fi
if [ -z "$extract_data$attach_signature" ] && [ -z "${tsa_urls[*]+x}$tsa_certs" ]; then
  usage_error "a time stamp is required: give --tsa-url, or --tsa-certs and --tsa-key"
fi
token=
case $key in pkcs11:*) token=yes ;; esac

target=${extract_data:-$out}
signed=$target.signing stamped=$target.stamping
log=$(mktemp "${TMPDIR:-/tmp}/sign-launcher.XXXXXX")
trap 'rm -f "$log"' EXIT
fail() {
  echo "sign-launcher: $*" >&2
  rm -f "$signed" "$stamped"
  for file in ${remove_on_failure[@]+"${remove_on_failure[@]}"}; do
    rm -f "$file"
    echo "sign-launcher: removed $file" >&2
  done
  exit 1
}

target_dir=$(dirname -- "$target")
[ -d "$target_dir" ] || fail "cannot write $target: the folder $target_dir does not exist"
if [ -e "$target" ] && [ ! -f "$target" ]; then
  fail "$target exists and is not a regular file: it is not replaced"
fi

for file in "$in" ${cert:+"$cert"} ${tsa_certs:+"$tsa_certs"} ${tsa_key:+"$tsa_key"} \
            ${ca_file:+"$ca_file"} ${tsa_ca_file:+"$tsa_ca_file"} ${attach_signature:+"$attach_signature"}; do
  [ -r "$file" ] || fail "cannot read $file"
done

# ------------------------------------------------------------ the two steps
# osslsigncode refuses to overwrite its output: every output is made under a
# fresh temporary name beside the target.
if [ -n "$extract_data" ]; then
  rm -f "$signed"
  osslsigncode extract-data -h sha256 -in "$in" -out "$signed" </dev/null >"$log" 2>&1 || {
    cat "$log" >&2; fail "osslsigncode could not extract the data to be signed from $in"; }
  mv -f "$signed" "$extract_data"
  echo "wrote $extract_data ($(wc -c <"$extract_data") bytes): sign it where the key is, then" \
       "sign-launcher.sh --in $in --out SIGNED --attach-signature SIGNED_DATA"
  if [ -f "$in$record_suffix" ]; then
    "$python" "$record_tool" two-step-pae --launcher "$in" --out "$extract_data.intoto.pae" ||
      fail "the build record beside $in cannot be prepared for signing"
    echo "wrote $extract_data.intoto.pae: sign it there with the same key, then give the signature" \
         "with --record-signature SIG"
  fi
  exit 0
fi

# ------------------------------------------------------------ the token's state
# A token counts wrong PINs and locks after a few; it reports how far it has
# come in its flags, which can be read without logging in. They are read
# before the PIN is tried, so that the last try is never spent here, and
# again after a refused PIN, to say what is left.

# uri_attribute NAME: the value of NAME in the path of the key URI, with its
# %XX escapes decoded; empty when the URI has none.
uri_attribute() {
  local path=${key#pkcs11:} part value parts
  IFS=';' read -r -a parts <<<"${path%%\?*}"
  for part in ${parts[@]+"${parts[@]}"}; do
    case $part in
      "$1="*)
        value=${part#*=} value=${value//\\/\\\\}
        printf '%b' "${value//%/\\x}"
        return ;;
    esac
  done
}

# token_state: the state of the user PIN of the one token that the key URI
# names (by token=, manufacturer=, model= and serial=), from pkcs11-tool
# --list-token-slots: locked, final (one try left), low (few tries left) or
# ok. unknown when the module does not load or no token matches (osslsigncode
# then finds none either, tries no PIN and says why), or when several match
# (a URI without token= on a module with several tokens: the PIN is tried as
# the key is found).
token_state() {
  local listing flags
  listing=$(pkcs11-tool --module "$module" --list-token-slots </dev/null 2>/dev/null) || { echo unknown; return; }
  flags=$(printf '%s\n' "$listing" |
    want_label=$(uri_attribute token) want_manufacturer=$(uri_attribute manufacturer) \
    want_model=$(uri_attribute model) want_serial=$(uri_attribute serial) awk '
      function wanted(name, key) { return ENVIRON[name] == "" || field[slot, key] == ENVIRON[name] }
      /^Slot / { slots++; next }
      {
        key = $0; sub(/^ */, "", key); sub(/ *:.*$/, "", key)
        value = $0; sub(/^[^:]*: /, "", value)
        field[slots, key] = value
      }
      END {
        for (slot = 1; slot <= slots; slot++)
          if (((slot, "token flags") in field) && wanted("want_label", "token label") &&
              wanted("want_manufacturer", "token manufacturer") && wanted("want_model", "token model") &&
              wanted("want_serial", "serial num")) { matches++; flags = field[slot, "token flags"] }
        if (matches == 1) print "flags: " flags
      }')
  case $flags in
    '') echo unknown ;;
    *'user PIN locked'*) echo locked ;;
    *'final user PIN try'*) echo final ;;
    *'user PIN count low'*) echo low ;;
    *) echo ok ;;
  esac
}

# Refuses to try the PIN on a token that has no try to spare.
check_token_state() {
  command -v pkcs11-tool >/dev/null ||
    fail "pkcs11-tool (Debian package opensc) is not installed: it reads the token's PIN state before LAUNCHER_SIGN_PIN is tried"
  case $(token_state) in
    locked)
      fail "the token's PIN is locked: $key cannot be used until the token's security officer unlocks it" \
           "(the token reports \"user PIN locked\"; LAUNCHER_SIGN_PIN was not tried)" ;;
    final)
      fail "the token reports that one PIN try is left (\"user PIN final try\"): LAUNCHER_SIGN_PIN was not tried" \
           "for $key, since a wrong one would lock the token; log in once by hand with the right PIN (pkcs11-tool" \
           "--module $module --login --list-objects), which resets the count, or have the security officer reset it" ;;
  esac
}

# What the token reports after it refused the PIN, as the end of that line.
pin_tries_note() {
  case $(token_state) in
    low) echo "; the token reports that few tries are left" ;;
    final) echo "; the token reports that one try is left: the next wrong PIN locks it" ;;
    locked) echo "; the token reports its PIN locked now" ;;
  esac
}

# ------------------------------------------------------------ the key
# The PIN or password is held in this shell only (taken out of the
# environment at the top): it reaches osslsigncode, and the password the
# openssl that checks it, through a pipe from printf (a shell builtin, so not
# on any command line).
secret= has_secret=
if [ -n "$token" ]; then
  [ -n "$module" ] ||
    fail "the key $key is a PKCS#11 URI: name the token's PKCS#11 library with --pkcs11-module (LAUNCHER_SIGN_PKCS11_MODULE)"
  case $key in
    *pin-value=*|*pin-source=*)
      fail "the key URI (--key, LAUNCHER_SIGN_KEY) carries a PIN: remove it and set LAUNCHER_SIGN_PIN in the environment instead" ;;
  esac
  # dlopen searches the library path for a name without a slash: the module
  # that is loaded must be the file that was checked.
  case $module in /*) ;; *) module=$PWD/$module ;; esac
  [ -f "$module" ] && [ -r "$module" ] ||
    fail "the PKCS#11 module $module does not exist or cannot be read (--pkcs11-module, LAUNCHER_SIGN_PKCS11_MODULE)"
  [ -n "$pin" ] ||
    fail "the key $key is on a PKCS#11 token: set LAUNCHER_SIGN_PIN to its PIN in the environment of the build"
  check_token_state
  secret=$pin has_secret=yes
elif [ -n "$key" ]; then
  [ -z "$module" ] ||
    fail "--pkcs11-module (LAUNCHER_SIGN_PKCS11_MODULE) is given, but the key $key is not a pkcs11: URI"
  [ -r "$key" ] || fail "cannot read $key"
  # The key is opened once before signing, so that a missing or wrong
  # password ends in one line that names the setting instead of OpenSSL's
  # error stack. openssl reads the password on its standard input (stdin),
  # never from a command line; nothing it prints is shown.
  if [ -n "$has_password" ]; then
    printf '%s' "$password" | openssl pkey -in "$key" -passin stdin -noout >/dev/null 2>&1 ||
      fail "LAUNCHER_SIGN_KEY_PASSWORD does not open the key $key: wrong password (or not a private key)"
    secret=$password has_secret=yes
  else
    openssl pkey -in "$key" -passin pass: -noout </dev/null >/dev/null 2>&1 ||
      fail "the key $key needs a password: set LAUNCHER_SIGN_KEY_PASSWORD in the environment of the build (or it is not a private key)"
  fi
fi

# One line for what went wrong with the key, from osslsigncode's log; empty
# when the log shows none of the known causes.
key_failure() {
  if grep -q "PIN incorrect" "$log"; then
    echo "LAUNCHER_SIGN_PIN is wrong: the token refused it for $key (not tried again: a token locks after a few wrong PINs)$(pin_tries_note)"
  elif grep -q "PIN locked" "$log"; then
    echo "the token's PIN is locked: $key cannot be used until the token's security officer unlocks it"
  elif grep -q "Unable to load module" "$log"; then
    echo "the PKCS#11 module $module cannot be loaded (--pkcs11-module, LAUNCHER_SIGN_PKCS11_MODULE):" \
         "$(grep -m1 -F "$module" "$log" | sed 's/^.*: //')"
  elif grep -q "No matching initialized token" "$log"; then
    echo "no token matches the key URI $key (--key, LAUNCHER_SIGN_KEY): check its token= part and that the token is present"
  elif grep -q "The private key was not found" "$log"; then
    echo "no private key on the token matches the key URI $key (--key, LAUNCHER_SIGN_KEY): check its object= or id= part"
  elif grep -q "key values mismatch" "$log"; then
    echo "the certificate $cert (--cert, LAUNCHER_SIGN_CERT) does not belong to the key $key (--key, LAUNCHER_SIGN_KEY)"
  fi
}

# ------------------------------------------------------------ time stamps
stamped_by= tried=
# stamp IN OUT: adds an RFC 3161 time stamp to the signature of IN, from the
# local authority or from the first service of the list that answers.
stamp() {
  if [ -n "$tsa_certs" ]; then
    rm -f "$2"
    osslsigncode add -h sha256 -TSA-certs "$tsa_certs" -TSA-key "$tsa_key" -in "$1" -out "$2" \
      </dev/null >"$log" 2>&1 || { cat "$log" >&2; fail "the local time-stamp authority could not stamp $1"; }
    stamped_by="the local time-stamp authority"
    return
  fi
  local index url try status next reasons=
  # A pause never longer than a try may be, so that no wait is quieter than
  # one try's time limit.
  local pause=$((tsa_timeout < tsa_pause ? tsa_timeout : tsa_pause))
  for ((index = 0; index < ${#tsa_urls[@]}; index++)); do
    url=${tsa_urls[index]}
    for ((try = 1; try <= tsa_tries; try++)); do
      status=0
      ask_tsa "$url" "$1" "$2" || status=$?
      [ "$status" -ne 0 ] || { stamped_by=$url; return; }
      if [ "$try" -lt "$tsa_tries" ]; then
        next="trying again"
      elif [ $((index + 1)) -lt ${#tsa_urls[@]} ]; then
        next="trying ${tsa_urls[index + 1]}"
      else
        next="giving up"
      fi
      # One line per failed try as it happens: a slow list is never silent
      # for longer than one try.
      if timed_out "$status"; then
        echo "sign-launcher: time stamp: no answer from $url within $tsa_timeout s (try $try of $tsa_tries); $next" >&2
      else
        echo "sign-launcher: time stamp: no time stamp from $url: $(tsa_reason "$status") (try $try of $tsa_tries); $next" >&2
        # A service that failed at once gets a moment before it is asked
        # again; one that used up its time has had its time.
        [ "$try" -eq "$tsa_tries" ] || sleep "$pause"
      fi
    done
    tried+="${tried:+, }$url"
    reasons+="${reasons:+, }$url ($(tsa_reason "$status"))"
  done
  fail "no time-stamping service answered (--tsa-url, LAUNCHER_SIGN_TSA_URL; each tried $tsa_tries times): $reasons"
}

# ask_tsa URL IN OUT: one try of the service URL, at most tsa_timeout seconds;
# the status of osslsigncode add (124 or 137 when the time ran out), 1 when
# it wrote nothing.
ask_tsa() {
  local status=0
  rm -f "$3"
  timeout -k 5 "$tsa_timeout" osslsigncode add -h sha256 -ts "$1" -in "$2" -out "$3" \
    </dev/null >"$log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || [ -s "$3" ] || status=1
  return "$status"
}

timed_out() { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; }

# Why the last try failed, in a few words, from OpenSSL's first error line
# (its reason field, or the detail after the source position where the
# reason is only "system lib" or "received error").
tsa_reason() {
  ! timed_out "$1" || { echo "no answer within $tsa_timeout s"; return; }
  local line reason detail
  line=$(grep -m1 -E '^[0-9A-F]+:error:' "$log" || true)
  reason=$(printf '%s' "$line" | cut -d: -f6)
  detail=$(printf '%s' "$line" | sed -n 's/^.*\.c:[0-9]*://p')
  case $reason in
    ''|'system lib'|'received error') reason=${detail:-osslsigncode exit $1} ;;
  esac
  echo "$reason"
}

# ------------------------------------------------------------ signing
rm -f "$signed" "$stamped"
if [ -n "$attach_signature" ]; then
  # attach-signature checks the result against the system's trust store and
  # fails for a private root although it writes the file: whether the
  # signature belongs to the file and verifies is checked below.
  osslsigncode attach-signature -sigin "$attach_signature" -in "$in" -out "$signed" \
    </dev/null >"$log" 2>&1 || [ -s "$signed" ] || {
      cat "$log" >&2; fail "osslsigncode could not attach the signature $attach_signature to $in"; }
else
  args=(sign -certs "$cert" -key "$key" -h sha256)
  [ -z "$module" ] || args+=(-pkcs11module "$module")
  # A local authority stamps in the same run; a service is asked afterwards.
  [ -z "$tsa_certs" ] || args+=(-TSA-certs "$tsa_certs" -TSA-key "$tsa_key")
  [ -z "$has_secret" ] || args+=(-readpass -)
  args+=(-in "$in" -out "$signed")
  status=0
  if [ -n "$has_secret" ]; then
    printf '%s' "$secret" | osslsigncode "${args[@]}" >"$log" 2>&1 || status=$?
  else
    osslsigncode "${args[@]}" </dev/null >"$log" 2>&1 || status=$?
  fi
  secret=
  if [ "$status" -ne 0 ]; then
    reason=$(key_failure)
    [ -n "$reason" ] || { cat "$log" >&2; reason="osslsigncode could not sign $in"; }
    fail "$reason"
  fi
  if [ -n "$tsa_certs" ]; then stamped_by="the local time-stamp authority"; fi
fi
final=$signed
if [ -n "${tsa_urls[*]+x}" ] || { [ -n "$attach_signature" ] && [ -n "$tsa_certs" ]; }; then
  stamp "$signed" "$stamped"
  rm -f "$signed"
  final=$stamped
fi

# ------------------------------------------------------------ checks
"$python" "$layout_check" "$final" || fail "the signed file is not laid out as required"

verify=(verify -in "$final")
[ -z "$ca_file" ] || verify+=(-CAfile "$ca_file")
[ -z "$tsa_ca_file" ] || verify+=(-TSA-CAfile "$tsa_ca_file")
status=0
osslsigncode "${verify[@]}" </dev/null >"$log" 2>&1 || status=$?
digest() { sed -n "s/^$1 message digest *: *\\([0-9A-Fa-f]*\\).*/\\1/p" "$log" | head -n 1; }
current=$(digest Current) calculated=$(digest Calculated)
what=the\ signature${attach_signature:+ $attach_signature}
[ -n "$current" ] || { cat "$log" >&2; fail "$what cannot be read in $final"; }
[ "$current" = "$calculated" ] ||
  fail "$what was made for another file: it signs the digest $current, $in has $calculated"
signatures=$(grep -c '^Signature Index:' "$log" || true)
[ "$signatures" -eq 1 ] || fail "$final carries $signatures signatures, expected one"
grep -q 'Timestamp time:' "$log" ||
  fail "$what carries no RFC 3161 time stamp: add one on the signing side (osslsigncode sign -ts URL), or give --tsa-url"
if [ -n "$ca_file" ] && [ "$status" -ne 0 ]; then
  cat "$log" >&2
  fail "the signature of $final does not verify against $ca_file"
fi
subject=$(sed -n "/^Signer's certificate:/,/Subject:/s/^[[:space:]]*Subject: *//p" "$log" | head -n 1)
stamp_time=$(sed -n 's/^[[:space:]]*Timestamp time: *//p' "$log" | head -n 1)

record_note=
if [ -n "$attach_signature" ] && [ -f "$in$record_suffix" ]; then
  [ -n "$record_signature" ] ||
    fail "$in has a build record ($in$record_suffix): give its signature with --record-signature (made over the .intoto.pae file that --extract-data wrote)"
  "$python" "$record_tool" two-step-attach --launcher "$in" --signed "$final" --signature "$record_signature" \
    --record "$out$record_suffix" || fail "no build record is written for $out"
  record_note=", build record $out$record_suffix"
elif [ -n "$record_signature" ]; then
  fail "--record-signature is given, but $in has no build record beside it ($in$record_suffix)"
fi
mv -f "$final" "$out"
note=
[ -z "$tried" ] || note=" after $tried did not answer"
echo "signed $out (Authenticode SHA-256, signer $subject, time stamp of $stamp_time from ${stamped_by:-the signing side}$note$record_note)"
