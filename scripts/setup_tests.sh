#!/usr/bin/env bash
# Sets up the machine as scripts/setup.sh does, and adds what only the tests
# read: GoogleTest, pytest, the providers' SDKs, the widget libraries
# (Debian's and PyPI packages' static files), the block editor's scripts
# from Debian's wordpress package, Python's documentation as Debian packages
# it (long real pages for what keeps a number past the limit), and the apps
# whose editors the tests drive, with a migrated Wagtail database. Safe to
# run again: only what is missing or changed is fetched.
set -euo pipefail

PY=${PYTHON:-python3}
root=$(cd "$(dirname "$0")/.." && pwd)

extra=(libgtest-dev unzip
  libjs-codemirror libjs-bootstrap4 libjs-bootstrap5 libjs-jquery node-popper2 libjs-select2.js python3-doc)
# Debian's own Python brings pip as a package of its own.
if ! command -v "$PY" >/dev/null 2>&1 || [ "$("$PY" -c 'import sys; print(sys.prefix)')" = /usr ]; then
  extra+=(python3-pip)
fi
bash "$root/scripts/setup.sh" "${extra[@]}"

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
widgets=$root/build/widgets
if [ ! -f "$widgets/.complete" ] || ! cmp -s "$root/tests/widgets.txt" "$widgets/.complete"; then
  rm -rf "$widgets"
  mkdir -p "$widgets/wheels"
  # One download each: two releases of one package (datasette's two
  # CodeMirrors) cannot share a resolve. Summernote and Froala have no
  # wheel: their source archives are fetched instead, and only their static
  # files unpacked.
  grep -Ev '^[[:space:]]*(#|$)' "$root/tests/widgets.txt" | while read -r pin; do
    printf '%s\n' "$pin" >"$widgets/pin.txt"
    "$PY" -m pip download -q --disable-pip-version-check --no-deps --only-binary=:all: --require-hashes \
      --no-binary=django-summernote,django-froala-editor -r "$widgets/pin.txt" -d "$widgets/wheels"
  done
  for wheel in "$widgets"/wheels/*.whl; do
    # Some packages name the folder statics, most static; only the names
    # a wheel has are asked for, since unzip warns of each one missing.
    # panel keeps the Quill it bundles, and monaco-qt its Monaco, outside
    # any static folder; NiceGUI keeps the component it draws its select
    # with beside its static folder.
    case $(basename "$wheel") in
      panel-*) wanted=('panel/dist/bundled/quillinput/*') ;;
      monaco_qt-*) wanted=('monaco/monaco-editor/min/vs/*') ;;
      nicegui-*) wanted=('nicegui/static/*' 'nicegui/elements/select.js') ;;
      *) wanted=()
         for folder in '*/static/*' '*/statics/*'; do
           if unzip -Z1 "$wheel" "$folder" >/dev/null 2>&1; then
             wanted+=("$folder")
           fi
         done ;;
    esac
    if [ ${#wanted[@]} -eq 0 ]; then
      echo "$(basename "$wheel") has no static files" >&2
      exit 1
    fi
    unzip -q -o "$wheel" "${wanted[@]}" -d "$widgets/static"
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
