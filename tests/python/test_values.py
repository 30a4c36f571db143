"""Values crossing between Python and JSON, and the compact JSON text the
system writes (seen through encode_results, which returns it)."""
import math

import pytest


@pytest.mark.parametrize("value, text", [
    (None, "[]"),
    (0, "[]"),
    ("", "[]"),
    ({}, "[]"),
    ({"b": 1, "a": [True, False, None]}, '[{"b":1,"a":[true,false,null]}]'),
    ([1.0, 0.5, 1e16, 1e-6, 0.00001, 123456789.125, -0.0], '[1.0,0.5,1e+16,1e-6,0.00001,123456789.125,-0.0]'),
    ([math.inf, -math.inf, math.nan], "[null,null,null]"),
    ([-(2**63), 2**64 - 1], "[-9223372036854775808,18446744073709551615]"),
    (["q\"\\/\b\t\n\f\r\x01\x1f\x7f é"], '["q\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é"]'),
    ((1, "x"), '[1,"x"]'),
    ("text", '["text"]'),
    ({"z": {"y": {}}, "a": []}, '[{"z":{"y":{}},"a":[]}]'),
])
def test_compact_text(an, value, text):
    assert an.encode_results(value) == text


@pytest.mark.parametrize("value, kind, fragment", [
    ({1: "a"}, TypeError, "'int'"),
    ({"a": {1, 2}}, TypeError, "'set'"),
    ([object()], TypeError, "'object'"),
    ([b"bytes"], TypeError, "'bytes'"),
    ([2**64], OverflowError, "64 bits"),
    ([-(2**63) - 1], OverflowError, "64 bits"),
])
def test_values_json_cannot_hold(an, value, kind, fragment):
    with pytest.raises(kind) as info:
        an.encode_results(value)
    assert fragment in str(info.value)
    if kind is TypeError:
        assert str(info.value).startswith("argument 'results': ")


def test_deep_nesting_is_refused_not_a_crash(an):
    # Refused at the module's own depth limit even where the interpreter
    # would let C code recurse far deeper (3.12 and newer).
    value = []
    for _ in range(100000):
        value = [value]
    with pytest.raises(RecursionError):
        an.encode_results(value)
    shallow = []
    for _ in range(500):
        shallow = [shallow]
    assert an.encode_results(shallow) == "[" * 501 + "]" * 501
