#!/usr/bin/env python3
"""Writes apoc/data/example_movies.cypher, the example film graph that
apoc.example.movies loads: invented films and people (no real titles or names), built from a fixed
seed so that running this again gives the same file byte for byte.

Shape: 38 Movie nodes (title, released; 37 with a tagline), 131 Person nodes (name; 126 with
born), 172 ACTED_IN (roles), 44 DIRECTED, 14 PRODUCED, 9 WROTE, 8 REVIEWED (summary, rating) and
3 FOLLOWS: 169 nodes, 250 relationships, 558 properties, in one statement of CREATE clauses.

Usage: scripts/generate_example_movies.py [OUTPUT]
"""
import random
import sys
from pathlib import Path

SEED = 20261219
MOVIES = 38
PEOPLE = 131
ACTED_IN = 172
DIRECTED = 44
PRODUCED = 14
WROTE = 9
REVIEWED = 8
REVIEWERS = 3

TITLE_WORDS_A = ["Amber", "Silent", "Copper", "Hollow", "Northern", "Paper", "Velvet", "Broken",
                 "Distant", "Quiet", "Crimson", "Glass", "Iron", "Last", "Midnight", "Salt",
                 "Winter", "Hidden", "Golden", "Restless"]
TITLE_WORDS_B = ["Orchard", "Harbour", "Lantern", "Meridian", "Tide", "Compass", "Atlas",
                 "Signal", "Garden", "Bridge", "Voyage", "Archive", "Echo", "Horizon", "Ledger",
                 "Quarry", "Beacon", "Mirror", "Canal", "Frontier"]
TAGLINE_OPEN = ["Every", "No", "One", "Some", "Each"]
TAGLINE_NOUN = ["secret", "road", "promise", "river", "letter", "winter", "city", "song"]
TAGLINE_END = ["has a price.", "leads home.", "ends at dawn.", "keeps its own time.",
               "is never quite finished.", "remembers.", "starts with a question.",
               "changes everything."]
FIRST = ["Ava", "Bram", "Celia", "Dorin", "Elsa", "Fenn", "Greta", "Hale", "Ines", "Joran",
         "Kaia", "Lenz", "Mira", "Nils", "Odile", "Pavo", "Quill", "Rhea", "Soren", "Tamsin",
         "Ulla", "Vance", "Wren", "Xavi", "Yara", "Zeno"]
LAST_START = ["Al", "Bel", "Cor", "Dal", "Ever", "Fal", "Gar", "Hol", "Ist", "Jun", "Kel", "Lor",
              "Mar", "Nor", "Ost", "Pel", "Quen", "Ros", "Sar", "Tor", "Ul", "Ves", "Wil"]
LAST_END = ["brook", "den", "field", "gard", "holt", "ley", "mont", "ridge", "ston", "ward",
            "wick", "vale"]
ROLE_FIRST = ["Captain", "Doctor", "Agent", "Professor", "Sister", "Mayor", "Inspector"]
SUMMARY = ["A patient film that earns its ending", "Too long by a reel, yet oddly moving",
           "Clever, cold and beautifully lit", "Warm, funny and a little sad",
           "A mess with two great scenes", "Quietly the best film of its year",
           "Loud where it should whisper", "Worth it for the final act"]


def quoted(text):
    assert '"' not in text and "\\" not in text
    return '"' + text + '"'


def main():
    rng = random.Random(SEED)
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "apoc/data/example_movies.cypher")

    titles = set()
    while len(titles) < MOVIES:
        titles.add("The " + rng.choice(TITLE_WORDS_A) + " " + rng.choice(TITLE_WORDS_B))
    titles = sorted(titles)
    rng.shuffle(titles)
    no_tagline = rng.randrange(MOVIES)
    movies = []
    for i, title in enumerate(titles):
        props = {"title": quoted(title), "released": str(rng.randint(1975, 2012))}
        if i != no_tagline:
            props["tagline"] = quoted(" ".join([rng.choice(TAGLINE_OPEN), rng.choice(TAGLINE_NOUN),
                                               rng.choice(TAGLINE_END)]))
        movies.append(props)

    names = set()
    while len(names) < PEOPLE:
        names.add(rng.choice(FIRST) + " " + rng.choice(LAST_START) + rng.choice(LAST_END))
    names = sorted(names)
    rng.shuffle(names)
    no_born = set(rng.sample(range(PEOPLE), PEOPLE - 126))
    people = []
    for i, name in enumerate(names):
        props = {"name": quoted(name)}
        if i not in no_born:
            props["born"] = str(rng.randint(1930, 1995))
        people.append(props)

    # The last people review; the others act, direct, produce and write.
    reviewers = list(range(PEOPLE - REVIEWERS, PEOPLE))
    crew = list(range(PEOPLE - REVIEWERS))
    pairs = set()
    rels = []

    def relate(person, kind, movie, props=""):
        assert (person, kind, movie) not in pairs
        pairs.add((person, kind, movie))
        rels.append((person, kind, movie, props))

    # Acting: every crew member once first (so nobody is left out), then the rest at random.
    per_movie = [4] * MOVIES
    for i in rng.sample(range(MOVIES), ACTED_IN - 4 * MOVIES):
        per_movie[i] += 1
    slots = [m for m in range(MOVIES) for _ in range(per_movie[m])]
    rng.shuffle(slots)
    order = crew[:]
    rng.shuffle(order)
    for slot, movie in enumerate(slots):
        person = order[slot] if slot < len(order) else None
        while person is None or (person, "ACTED_IN", movie) in pairs:
            person = rng.choice(crew)
        role = rng.choice(ROLE_FIRST) + " " + rng.choice(LAST_START) + rng.choice(LAST_END)
        roles = [quoted(role)]
        if rng.random() < 0.1:
            roles.append(quoted(rng.choice(FIRST)))
        relate(person, "ACTED_IN", movie, "{roles: [" + ", ".join(roles) + "]}")

    def spread(kind, count, movies_list):
        for movie in movies_list[:count]:
            person = rng.choice(crew)
            while (person, kind, movie) in pairs:
                person = rng.choice(crew)
            relate(person, kind, movie)

    directed = list(range(MOVIES)) + rng.sample(range(MOVIES), DIRECTED - MOVIES)
    spread("DIRECTED", DIRECTED, directed)
    spread("PRODUCED", PRODUCED, rng.sample(range(MOVIES), PRODUCED))
    spread("WROTE", WROTE, rng.sample(range(MOVIES), WROTE))
    reviewed = rng.sample(range(MOVIES), REVIEWED)
    for i, movie in enumerate(reviewed):
        relate(reviewers[i % REVIEWERS], "REVIEWED", movie,
               "{summary: " + quoted(SUMMARY[i]) + ", rating: " + str(rng.randint(35, 100)) + "}")
    rels.sort(key=lambda r: (r[2], r[1], r[0]))

    def node(var, label, props):
        body = ", ".join(k + ": " + v for k, v in props.items())
        return "(" + var + ":" + label + " {" + body + "})"

    lines = []
    for m, props in enumerate(movies):
        lines.append("CREATE " + node("m" + str(m), "Movie", props))
    for p, props in enumerate(people):
        lines.append("CREATE " + node("p" + str(p), "Person", props))
    for m in range(MOVIES):
        group = [r for r in rels if r[2] == m]
        parts = ["(p" + str(r[0]) + ")-[:" + r[1] + (" " + r[3] if r[3] else "") + "]->(m" +
                 str(r[2]) + ")" for r in group]
        lines.append("CREATE " + ",\n       ".join(parts))
    follows = [(reviewers[0], reviewers[1]), (reviewers[1], reviewers[2]),
               (reviewers[2], reviewers[0])]
    lines.append("CREATE " + ", ".join("(p" + str(a) + ")-[:FOLLOWS]->(p" + str(b) + ")"
                                        for a, b in follows))

    counts = {k: sum(1 for r in rels if r[1] == k) for k in
              ("ACTED_IN", "DIRECTED", "PRODUCED", "WROTE", "REVIEWED")}
    assert counts == {"ACTED_IN": ACTED_IN, "DIRECTED": DIRECTED, "PRODUCED": PRODUCED,
                      "WROTE": WROTE, "REVIEWED": REVIEWED}, counts
    text = "\n".join(lines) + "\n"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
