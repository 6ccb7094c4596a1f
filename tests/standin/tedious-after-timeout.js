// tedious (npm), a client written apart from FreeTDS, against the stand-in: a query that waits for
// another session's lock times out, tedious cancels it with an attention, and its next query on the
// same connection is answered.
//
// usage: node tedious-after-timeout.js TDS_STANDIN
'use strict';

const fs = require('fs');
const path = require('path');
const { Request } = require('tedious');
const { startServer, connect } = require('./tedious-standin');

// The rows' first values, or the request's error. A batch, not execSql: that one is an RPC.
function query(connection, sql) {
  return new Promise((resolve) => {
    const values = [];
    const request = new Request(sql, (error) => resolve({ error, values }));
    request.on('row', (columns) => values.push(columns[0].value));
    connection.execSqlBatch(request);
  });
}

async function main() {
  const server = await startServer(process.argv[2]);
  // An empty file is an empty SQLite database: the test's tables are made through the server.
  fs.writeFileSync(path.join(server.data, 'Toval1390.sqlite'), '');
  const failures = [];
  const expect = (what, ok, detail) => {
    if (!ok)
      failures.push(`${what}: ${detail}`);
  };
  try {
    const holder = await connect(server, 'Toval1390', { requestTimeout: 0, cancelTimeout: 5000 });
    let answer = await query(holder, 'CREATE TABLE t(a int NOT NULL)');
    expect('the table is made', !answer.error, answer.error && answer.error.message);
    answer = await query(holder, 'INSERT INTO t VALUES (1)');
    expect('its row is written', !answer.error, answer.error && answer.error.message);
    answer = await query(holder, 'BEGIN TRAN; UPDATE t SET a = 2');
    expect('the holder takes the lock', !answer.error, answer.error && answer.error.message);

    const waiter = await connect(server, 'Toval1390', { requestTimeout: 500, cancelTimeout: 5000 });
    answer = await query(waiter, 'SELECT COUNT(*) FROM t');
    expect('the waiting query times out', answer.error && answer.error.code === 'ETIMEOUT',
           answer.error ? `${answer.error.code} ${answer.error.message}` : 'it was answered');
    for (const [sql, value] of [['SELECT 42', 42], ['SELECT @@TRANCOUNT', 0]]) {
      answer = await query(waiter, sql);
      expect(`${sql} on the same connection after the time-out`, !answer.error && answer.values[0] === value,
             answer.error ? answer.error.message : JSON.stringify(answer.values));
    }

    await query(holder, 'ROLLBACK');
    answer = await query(waiter, 'SELECT a FROM t');
    expect('the lock is gone with the rollback', !answer.error && answer.values[0] === 1,
           answer.error ? answer.error.message : JSON.stringify(answer.values));
    holder.close();
    waiter.close();
  } finally {
    server.stop();
  }
  for (const failure of failures)
    console.error('FAILED ' + failure);
  process.exit(failures.length ? 1 : 0);
}

main().catch((error) => {
  console.error('FAILED ' + (error.stack || error));
  process.exit(1);
});
