// A fresh stand-in for the scripts run through tedious (run-tedious.sh), and connections to it.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { Connection } = require('tedious');

// Starts tds-standin on a port of its own choosing, with a login of random names, on an empty data
// folder (data) that has an empty folder beside it (outside). stop() ends it and removes both.
function startServer(program) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-tedious-'));
  const data = path.join(folder, 'data');
  const outside = path.join(folder, 'outside');
  fs.mkdirSync(data);
  fs.mkdirSync(outside);
  const user = 'u' + crypto.randomBytes(4).toString('hex');
  const password = 'p' + crypto.randomBytes(8).toString('hex');
  const child = spawn(program, ['--data', data, '--login', `${user}:${password}`, '--port', '0'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  const stop = () => {
    child.kill();
    fs.rmSync(folder, { recursive: true, force: true });
  };
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (first) => {
      const match = /^listening on 127\.0\.0\.1:(\d+)$/.exec(first);
      if (!match) {
        stop();
        reject(new Error('tds-standin did not start: ' + first));
        return;
      }
      resolve({ child, data, outside, user, password, port: Number(match[1]), stop });
    });
    child.once('error', reject);
  });
}

// A tedious connection to database, not yet connected: the caller listens for its events first.
function connection(server, database, options = {}) {
  return new Connection({
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: server.user, password: server.password } },
    options: { port: server.port, database, encrypt: false, trustServerCertificate: true, ...options },
  });
}

// Connects; resolves with the connection, or rejects with tedious's error.
function connect(server, database, options = {}) {
  const opened = connection(server, database, options);
  return new Promise((resolve, reject) => {
    opened.connect((error) => (error ? reject(error) : resolve(opened)));
  });
}

module.exports = { startServer, connection, connect };
