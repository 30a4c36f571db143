"""Corvane host package: the web agent's native core and its assets.

The native core calls back into this package for two things: where the
browser profile lives (`browser_profile_dir`) and which file holds the
Vertex AI settings (`api_key_file`). Both only compute paths; importing the
package touches nothing.
"""
from __future__ import annotations

import os
import pathlib

__all__ = ["browser_profile_dir", "api_key_file"]


def browser_profile_dir(browser_profile=None):
    """The browser profile directory for a session, or None for the default
    profile of the DevTools port. A profile given as a path is used as it
    stands (with ~ expanded)."""
    if browser_profile is None:
        return None
    text = str(browser_profile).strip()
    if not text:
        return None
    return str(pathlib.Path(text).expanduser())


def api_key_file():
    """The file whose VERTEX_PROJECT_ID= and VERTEX_LOCATION= lines name the
    Vertex AI project and location: CORVANE_KEY_FILE when set, else
    ~/.corvane/keys.env. It need not exist."""
    named = os.environ.get("CORVANE_KEY_FILE")
    if named:
        return named
    return str(pathlib.Path.home() / ".corvane" / "keys.env")
