#!/usr/bin/env python3
"""Expected BM25 scores for bm25_test.cpp, computed apart from the engine's code.

The corpus below is the test's fixture. Its texts are plain ASCII, so a token is a run of ASCII
letters and digits, lower-cased. Each score applies the formula in the engine's order of
operations, in binary64 (Python floats, math.log):
  idf = ln(((N - df) + 0.5) / (df + 0.5) + 1.0)
  contribution = ((idf * tf) * 2.2) / ((((dl * 0.75) / avgdl) + 0.25) * 1.2 + tf)
summed from 0.0 over the query terms ordered by document frequency ascending (ties bytewise),
a document matching only when it holds every query term. Results: score descending, then ID.
Run: python3 tests/search/bm25_reference.py
"""
import math
import re

CORPUS = {
    1: "The quick brown fox jumps over the lazy dog",
    2: "the quick blue hare",
    3: "Lazy brown dogs and lazy foxes, lazy days",
    4: "a fox, a dog, and a brown cow",
    7: "brown brown brown",
    -5: "quick thinking",
}

QUERIES = [
    ("plain", "brown", None),
    ("plain", "quick brown", None),
    ("plain", "lazy dog", None),
    ("plain", "fox dog brown", None),
    ("subset", "brown", [1, 3, 4]),
    ("subset", "lazy brown", [1, 3, 7]),
]


def tokens(text):
    return [t.lower() for t in re.findall(r"[A-Za-z0-9]+", text)]


def search(query, allowed):
    ids = sorted(CORPUS) if allowed is None else sorted(allowed)
    docs = {i: tokens(CORPUS[i]) for i in ids}
    terms = sorted(set(tokens(query)))
    n = float(len(ids))
    avgdl = float(sum(len(d) for d in docs.values())) / n
    df = {t: sum(1 for d in docs.values() if t in d) for t in terms}
    order = sorted(terms, key=lambda t: df[t])  # stable: bytewise among equals
    hits = []
    for i in ids:
        d = docs[i]
        if not all(t in d for t in terms):
            continue
        dl = float(len(d))
        score = 0.0
        for t in order:
            f = float(df[t])
            tf = float(d.count(t))
            idf = math.log(((n - f) + 0.5) / (f + 0.5) + 1.0)
            score += ((idf * tf) * 2.2) / ((((dl * 0.75) / avgdl) + 0.25) * 1.2 + tf)
        hits.append((i, score))
    hits.sort(key=lambda h: (-h[1], h[0]))
    return hits


for kind, query, allowed in QUERIES:
    label = query if allowed is None else f"{query} over {allowed}"
    print(f"// {kind}: {label}")
    print("{" + ", ".join(f"{{{i}, {s!r}}}" for i, s in search(query, allowed)) + "},")
