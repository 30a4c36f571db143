"""Deterministic benchmark pages of a given DOM size: cards with headings,
text runs, links, buttons, inputs, lists and tables, the way a busy
shopping or news page is built."""

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
         "november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu").split()


def words(seed, n):
    return " ".join(WORDS[(seed * 7 + k * 3) % len(WORDS)] for k in range(n))


def card(i):
    # 26 DOM nodes: elements and their text nodes.
    return (
        f'<div class="card" id="c{i}">'
        f'<h3>{words(i, 3)} {i}</h3>'
        f'<p>{words(i + 1, 12)} <b>{words(i + 2, 2)}</b> {words(i + 3, 6)}</p>'
        f'<ul><li><a href="/item/{i}">{words(i + 4, 2)}</a></li><li><span>{words(i + 5, 3)}</span></li></ul>'
        f'<table><tr><td>{i}</td><td>{words(i + 6, 2)}</td></tr></table>'
        f'<button type="button">Add {i}</button>'
        f'<input type="text" placeholder="qty" value="{i % 9}">'
        f'</div>'
    )


STYLE = """<style>
body{font:14px sans-serif;margin:0}
nav{position:sticky;top:0;background:#eee;padding:6px}
.grid{display:grid;grid-template-columns:repeat(4,1fr);gap:8px;padding:8px}
.card{border:1px solid #ccc;padding:6px}
.card h3{margin:0 0 4px}
.card p{margin:0 0 4px}
</style>"""


def page(nodes):
    cards = max(1, (nodes - 40) // 26)
    body = "".join(card(i) for i in range(cards))
    nav = "".join(f'<a href="/section/{k}">{words(k, 1)}</a> ' for k in range(8))
    return (f"<!doctype html><html><head><meta charset=utf-8><title>bench {nodes}</title>{STYLE}</head>"
            f"<body><nav>{nav}</nav><main class=grid>{body}</main></body></html>")
