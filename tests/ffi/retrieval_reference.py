#!/usr/bin/env python3
"""Prints the BM25 scores the retrieval tests expect, computed apart from the library.

Applies the scoring formula (k1 = 1.2, b = 0.75) in the engine's order of operations to the
documents of the fixture in retrieval_test.cpp, tokenized by hand (lower case, alphanumeric
runs), and prints each score with Python's shortest round-trip repr, which is the form the hits
JSON uses."""
import math

DOCS = {1: "red fox", 2: "red dog", 3: "blue fox fox", 4: "green turtle"}


def search(docs, query):
    tokens = {d: text.split() for d, text in docs.items()}
    n = float(len(docs))
    avgdl = sum(len(t) for t in tokens.values()) / n
    terms = sorted(set(query.split()))
    postings = {t: [d for d in sorted(tokens) if t in tokens[d]] for t in terms}
    if any(not postings[t] for t in terms):
        return []
    terms.sort(key=lambda t: len(postings[t]))  # stable: bytewise order among equals
    hits = []
    for d in postings[terms[0]]:
        if any(d not in postings[t] for t in terms):
            continue
        score = 0.0
        for t in terms:
            df = float(len(postings[t]))
            tf = float(tokens[d].count(t))
            dl = float(len(tokens[d]))
            idf = math.log(((n - df) + 0.5) / (df + 0.5) + 1.0)
            score += ((idf * tf) * 2.2) / ((((dl * 0.75) / avgdl) + 0.25) * 1.2 + tf)
        hits.append((d, score))
    return sorted(hits, key=lambda h: (-h[1], h[0]))


if __name__ == "__main__":
    for query in ["fox", "fox red", "red"]:
        print("all docs", query, [(d, repr(s)) for d, s in search(DOCS, query)])
    subset = {d: t for d, t in DOCS.items() if d > 1}
    print("id > 1", "red", [(d, repr(s)) for d, s in search(subset, "red")])
