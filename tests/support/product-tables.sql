-- The product's three tables, as a year's database holds them (in the stand-in's SQLite files): the
-- document dates that the year change resets, and one more column each. Empty: each user adds the
-- rows it needs. Read by the C++ tests (built in as testsupport::productTables), the demo's and the
-- benchmarks' sample data, and the window-driving steps of the system-install test and the Windows
-- whole cycle (tests/support/window-keys.sh).
CREATE TABLE SR (id INTEGER PRIMARY KEY, srdat TEXT, amount INTEGER);
CREATE TABLE SK (id INTEGER PRIMARY KEY, skdat TEXT, amount INTEGER);
CREATE TABLE buy_title (id INTEGER PRIMARY KEY, datefact TEXT, supplier TEXT);
