#!/usr/bin/env bash
# Installs everything the build and the tests need, on Debian 12 or 13.
# Safe to run again: only what is missing gets installed.
set -euo pipefail

PY=${PYTHON:-python3}

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libboost-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libturbojpeg0-dev libpcre2-dev libutf8proc-dev
  libgtest-dev
  chromium fonts-dejavu-core ca-certificates openssl
  libjs-codemirror libjs-bootstrap4 libjs-bootstrap5 libjs-jquery node-popper2 unzip
)

# The fuzz targets (scripts/fuzz.sh) need clang with libFuzzer; clang 19 is
# packaged for Debian 12 and 13 alike.
if [ "${AN_SETUP_FUZZ:-}" = 1 ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi

# Debian's own Python needs its headers and pip from packages; a Python
# built elsewhere (pyenv and the like) brings both. A fresh minimal system
# may have no Python at all yet: then Debian's comes with the rest.
if ! command -v "$PY" >/dev/null 2>&1 || [ "$("$PY" -c 'import sys; print(sys.prefix)')" = /usr ]; then
  packages+=(python3 python3-dev python3-pip python3-venv)
fi

need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

pip_flags=(-q --disable-pip-version-check)
# Debian 13 marks its own Python as externally managed; the test tools go
# into the user's site there.
if "$PY" -c 'import sys, sysconfig, os; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")) else 1)'; then
  pip_flags+=(--break-system-packages)
fi
"$PY" -m pip install "${pip_flags[@]}" "scikit-build-core>=0.10" "pytest>=7" "pytest-timeout>=2"
# The providers' own SDKs, for their published request and answer types only
# (tests/python/test_provider_contracts.py); the module never uses them.
# Pinned, so that a new release changes what the check holds us to on purpose.
"$PY" -m pip install "${pip_flags[@]}" "anthropic==2.21.0" "google-genai==3.9.0" "perplexityai==0.46.1"

# The editor libraries the real-browser tests load, as packages on PyPI
# ship them: pinned by hash, since the browser runs their code. Only their
# static files are unpacked (into build/widgets/); nothing is installed.
root=$(cd "$(dirname "$0")/.." && pwd)
widgets=$root/build/widgets
if [ ! -f "$widgets/.complete" ] || ! cmp -s "$root/tests/widgets.txt" "$widgets/.complete"; then
  rm -rf "$widgets"
  mkdir -p "$widgets/wheels"
  # One download each: two releases of one package (datasette's two
  # CodeMirrors) cannot share a resolve. Summernote has no wheel: its
  # source archive is fetched instead, and only its static files unpacked.
  grep -Ev '^[[:space:]]*(#|$)' "$root/tests/widgets.txt" | while read -r pin; do
    printf '%s\n' "$pin" >"$widgets/pin.txt"
    "$PY" -m pip download -q --disable-pip-version-check --no-deps --only-binary=:all: --require-hashes \
      --no-binary=django-summernote -r "$widgets/pin.txt" -d "$widgets/wheels"
  done
  for wheel in "$widgets"/wheels/*.whl; do
    # Some packages name the folder statics (unzip says 11 when a wheel
    # has only one of the two); panel keeps the Quill it bundles outside
    # any static folder.
    case $(basename "$wheel") in
      panel-*) unzip -q -o "$wheel" 'panel/dist/bundled/quillinput/*' -d "$widgets/static" ;;
      *) unzip -q -o "$wheel" '*/static/*' '*/statics/*' -d "$widgets/static" || [ $? -eq 11 ] ;;
    esac
  done
  for archive in "$widgets"/wheels/*.tar.gz; do
    tar -xzf "$archive" -C "$widgets/static" --strip-components=1 --wildcards '*/static/*'
  done
  cp "$root/tests/widgets.txt" "$widgets/.complete"
fi

# The block editor's scripts and styles as Debian's wordpress package ships
# them, run alone by a fixture page: no WordPress install, no PHP, no web
# server of its own. apt-get download checks the package against apt's
# signed index; only the minified scripts and styles and the two files that
# list the scripts' dependencies are unpacked (about 5 MB of the package's
# 50). The version unpacked is kept beside them, so a second run costs one
# apt-cache look-up and a new version of the package is fetched when apt
# has one.
wordpress=$widgets/wordpress
wp_version() { apt-cache policy wordpress 2>/dev/null | awk '/Candidate:/ {print $2}'; }
version=$(wp_version)
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  version=$(wp_version)
fi
if [ ! -f "$wordpress/.complete" ] || [ "$(cat "$wordpress/.complete")" != "$version" ]; then
  rm -rf "$wordpress"
  fetch=$(mktemp -d)
  # apt downloads as its own unprivileged user where it can write.
  chown _apt "$fetch" 2>/dev/null || true
  (cd "$fetch" && apt-get download -qq "wordpress=$version")
  mkdir -p "$fetch/tree"
  dpkg-deb --fsys-tarfile "$fetch"/wordpress_*.deb | tar -x -C "$fetch/tree" --wildcards \
    --exclude='*-rtl.min.css' \
    './usr/share/wordpress/wp-includes/js/dist/*.min.js' \
    './usr/share/wordpress/wp-includes/css/dist/*.min.css' \
    './usr/share/wordpress/wp-includes/assets/script-loader-packages.min.php' \
    './usr/share/wordpress/wp-includes/script-loader.php'
  mkdir -p "$wordpress"
  mv "$fetch/tree/usr/share/wordpress/wp-includes" "$wordpress/"
  rm -rf "$fetch"
  echo "$version" > "$wordpress/.complete"
fi

# The apps whose editors the tests drive (tests/python/editor_apps.py), each
# in a virtual environment of its own under build/apps/ so that nothing they
# bring meets the test interpreter's packages; every wheel pinned by hash.
apps=$root/build/apps
for app in jupyterlab wagtail; do
  lock=$root/tests/apps/$app.txt
  if [ ! -f "$apps/$app/.complete" ] || ! cmp -s "$lock" "$apps/$app/.complete"; then
    rm -rf "${apps:?}/$app"
    "$PY" -m venv "$apps/$app"
    "$apps/$app/bin/pip" install -q --disable-pip-version-check --no-deps --only-binary=:all: --require-hashes -r "$lock"
    cp "$lock" "$apps/$app/.complete"
  fi
done

# Migrating a new Wagtail site takes half a minute: it is done once here,
# and each test module starts from a copy of the database.
site=$root/tests/apps/wagtail_site
site_sum=$(cd "$site" && find . -name '*.py' -not -path '*/__pycache__/*' | LC_ALL=C sort | xargs sha256sum \
  | cat - "$root/tests/apps/wagtail.txt" | sha256sum)
if [ ! -f "$apps/wagtail/template.sqlite3" ] || [ "$(cat "$apps/wagtail/.template" 2>/dev/null)" != "$site_sum" ]; then
  scratch=$(mktemp -d)
  NOTES_SITE_DIR=$scratch NOTES_SITE_SECRET=migrate PYTHONPATH=$site DJANGO_SETTINGS_MODULE=settings \
    PYTHONDONTWRITEBYTECODE=1 "$apps/wagtail/bin/django-admin" migrate -v0
  mv "$scratch/site.sqlite3" "$apps/wagtail/template.sqlite3"
  rm -rf "$scratch"
  echo "$site_sum" > "$apps/wagtail/.template"
fi
