"""The hand-off document of the agent's rolling memory compression.

The native driver stores a compressed history as one assistant turn whose
content is `wrap_handoff(document)`; the next compression dump asks
`extract_handoff` of that content to find the previous document again.
"""

_OPEN = "<handoff>\n"
_CLOSE = "\n</handoff>"


def wrap_handoff(text):
    """The content of the history entry that carries the hand-off `text`."""
    return f"{_OPEN}{text}{_CLOSE}"


def extract_handoff(content):
    """The hand-off document inside a step's content, or None when the
    content is not a wrapped hand-off."""
    if not isinstance(content, str):
        return None
    if len(content) < len(_OPEN) + len(_CLOSE):
        return None
    if not (content.startswith(_OPEN) and content.endswith(_CLOSE)):
        return None
    return content[len(_OPEN):-len(_CLOSE)]
