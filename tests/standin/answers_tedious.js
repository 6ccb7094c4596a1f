// The cases of answers.txt through tedious (npm), a client written apart from FreeTDS and pytds:
// every message with its number, level (class), state, line and the token it came in, the first
// value of each result and the return status of its procedure. The ODBC driver
// (AnswersTest.cpp) and pytds (answers_pytds.py) run the same file.
//
// usage: node answers_tedious.js TDS_STANDIN ANSWERS_FILE
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Request, TYPES } = require('tedious');
const { startServer, connection } = require('./tedious-standin');

class TableError extends Error {}

// The last case read; a line that belongs to a case and comes before any fails.
function lastCase(table) {
  if (!table.cases.length)
    throw new TableError('it comes before any case');
  return table.cases[table.cases.length - 1];
}

function newCase(table, line, login, text) {
  table.cases.push({ line, login, text, messages: [], value: undefined, returnStatus: undefined, type: undefined, columns: undefined });
}

// The pieces of a params line, between commas outside parentheses and quotes.
function piecesOf(list) {
  const pieces = [''];
  let depth = 0;
  let quoted = false;
  for (const c of list) {
    if (c === "'")
      quoted = !quoted;
    else if (!quoted)
      depth += c === '(' ? 1 : c === ')' ? -1 : 0;
    if (c === ',' && depth === 0 && !quoted)
      pieces.push('');
    else
      pieces[pieces.length - 1] += c;
  }
  return pieces.map((piece) => piece.trim());
}

// "@p int = 1", "@s nvarchar(10) = N'ab'", "@x varbinary(4) = 0x01", "@d datetime = NULL", "@o int output".
function parameterOf(piece) {
  const form = /^@(\w+) (\w+)(?:\((\d+)(?:,(\d+))?\))?( output)?(?: = (.*))?$/.exec(piece);
  if (!form)
    throw new TableError(`no parameter of the form "@name type [output] [= value]": ${piece}`);
  const [, name, type, length, scale, output, literal] = form;
  return { name, type: type.toLowerCase(), length: length && Number(length), scale: scale && Number(scale), output: !!output, literal };
}

// Each directive of the file's header: the form of its line, and what it adds to the table read so
// far. A line of no form here fails the run, so that a new directive is never silently skipped.
const DIRECTIVES = [
  { form: /^script (.*)$/, read: (table, [, sql]) => { table.script = sql; } },
  { form: /^database '(.*)'$/, read: (table, [, name]) => { table.databases.push({ name, script: table.script }); } },
  { form: /^login '(.*)'$/, read: (table, [, database], line) => newCase(table, line, true, database) },
  { form: /^> (.*)$/, read: (table, [, batch], line) => newCase(table, line, false, batch) },
  { form: /^>>(?: (.*))?$/, read: (table, [, more]) => { lastCase(table).text += '\n' + (more || ''); } },
  { form: /^= (.*)$/, read: (table, [, value]) => { lastCase(table).value = value; } },
  { form: /^return (-?\d+)$/, read: (table, [, status]) => { lastCase(table).returnStatus = Number(status); } },
  {
    form: /^(\d+) (\d+) (\d+) (.*)$/,
    read: (table, [, number, level, state, text]) => {
      lastCase(table).messages.push({ number: Number(number), level: Number(level), state: Number(state), text });
    },
  },
  {
    form: /^at line (\d+)$/,
    read: (table, [, lineNumber]) => {
      const { messages } = lastCase(table);
      if (!messages.length)
        throw new TableError('no message before it');
      messages[messages.length - 1].lineNumber = Number(lineNumber);
    },
  },
  // The documentation the case follows, for its reader.
  { form: /^see .+$/, read: () => {} },
  { form: /^type (.+)$/, read: (table, [, type]) => { lastCase(table).type = type; } },
  { form: /^params (.+)$/, read: (table, [, list]) => { lastCase(table).params = piecesOf(list).map(parameterOf); } },
  {
    form: /^out (@\w+) = (.*)$/,
    read: (table, [, name, value]) => { (lastCase(table).outputs ||= []).push({ name, value }); },
  },
  {
    form: /^columns (.+)$/,
    read: (table, [, names]) => {
      lastCase(table).columns = names.split(',').map((name) => name.trim()).map((name) => (name === '-' ? '' : name));
    },
  },
];

function readTable(file, user, outside) {
  const table = { script: '', databases: [], cases: [] };
  fs.readFileSync(file, 'utf8').split('\n').forEach((text, index) => {
    const line = index + 1;
    text = text.replaceAll('$USER', user).replaceAll('$OUTSIDE', outside);
    if (!text || text.startsWith('#'))
      return;
    const directive = DIRECTIVES.find(({ form }) => form.test(text));
    try {
      if (!directive)
        throw new TableError('no directive that this runner knows');
      directive.read(table, directive.form.exec(text), line);
    } catch (error) {
      if (error instanceof TableError)
        throw new TableError(`${path.basename(file)} line ${line}: ${error.message}: ${text}`);
      throw error;
    }
  });
  return table;
}

// As the other runners, each database is made in SQLite behind the server's back, and only then
// given its name, so that the server never sees it half made.
function createDatabase(server, name, script) {
  const part = path.join(server.data, '.part');
  execFileSync('sqlite3', [part], { input: script });
  fs.renameSync(part, path.join(server.data, name + '.sqlite'));
}

// What one connection's server told it: its messages and the ends of its statements, in order.
function listen(opened) {
  const heard = [];
  const token = (kind) => (message) => heard.push({ kind, message });
  opened.on('infoMessage', token('INFO'));
  opened.on('errorMessage', token('ERROR'));
  return heard;
}

// A parameter as tedious sends it: its type, value and the type's length, precision and scale.
function boundParameter(parameter) {
  const { type, length, scale, literal } = parameter;
  const kinds = {
    int: TYPES.Int, bigint: TYPES.BigInt, bit: TYPES.Bit, decimal: TYPES.Decimal, numeric: TYPES.Numeric,
    float: TYPES.Float, money: TYPES.Money, nvarchar: TYPES.NVarChar, varchar: TYPES.VarChar,
    varbinary: TYPES.VarBinary, date: TYPES.Date, datetime: TYPES.DateTime, datetime2: TYPES.DateTime2,
  };
  if (!(type in kinds))
    throw new TableError(`a parameter type this runner does not send: ${type}`);
  let value = null;
  if (literal !== undefined && literal !== 'NULL') {
    const text = /^N?'(.*)'$/.exec(literal);
    if (text)
      value = text[1].replaceAll("''", "'");
    else if (/^0x/i.test(literal))
      value = Buffer.from(literal.slice(2), 'hex');
    else
      value = literal;
    if (['date', 'datetime', 'datetime2'].includes(type))
      value = new Date(value.replace(' ', 'T') + 'Z');
    else if (['int', 'float', 'money', 'decimal', 'numeric'].includes(type))
      value = Number(value);
    else if (type === 'bit')
      value = value === '1';
  }
  const options = {};
  if (length !== undefined && ['nvarchar', 'varchar', 'varbinary'].includes(type))
    options.length = length;
  if (['decimal', 'numeric'].includes(type))
    Object.assign(options, { precision: length ?? 18, scale: scale ?? 0 });
  if (type === 'datetime2' && length !== undefined)
    options.scale = length;
  return { kind: kinds[type], value, options };
}

// A column's type as SQL Server names it, from tedious's description of it.
function typeName(column) {
  const name = column.type.name;
  const plain = { BitN: 'bit', FloatN: 'float', MoneyN: 'money', Date: 'date', DateTimeN: 'datetime' };
  if (name === 'IntN')
    return column.dataLength === 8 ? 'bigint' : 'int';
  if (name in plain)
    return plain[name];
  if (name === 'DecimalN' || name === 'NumericN')
    return `${name === 'DecimalN' ? 'decimal' : 'numeric'}(${column.precision},${column.scale})`;
  if (name === 'NVarChar')
    return `nvarchar(${column.dataLength / 2})`;
  if (name === 'VarChar' || name === 'VarBinary')
    return `${name.toLowerCase()}(${column.dataLength})`;
  if (name === 'DateTime2')
    return `datetime2(${column.scale})`;
  return name;
}

// tedious gives a decimal as a JavaScript number, exact to 15 digits only: a longer one cannot be
// compared with the table's text, and only its type is checked.
function valueIsExact(column) {
  return !['DecimalN', 'NumericN'].includes(column.type.name) || column.precision <= 15;
}

// A value in the table's one form for its type.
function valueText(column, value) {
  const name = column.type.name;
  if (value === null)
    return 'NULL';
  if (typeof value === 'boolean')
    return value ? '1' : '0';
  if (Buffer.isBuffer(value))
    return '0x' + value.toString('hex').toUpperCase();
  if (name === 'MoneyN')
    return value.toFixed(4);
  if (name === 'DecimalN' || name === 'NumericN')
    return value.toFixed(column.scale);
  if (name === 'FloatN')
    return String(Number(value.toPrecision(15)));
  if (value instanceof Date) {
    const text = value.toISOString().replace('T', ' ').replace('Z', '');
    if (name === 'Date')
      return text.slice(0, 10);
    if (name === 'DateTimeN')
      return text;
    // tedious keeps what lies beyond the milliseconds apart, in units of 100 ns.
    const digits = (text.slice(20) + String(Math.round((value.nanosecondsDelta || 0) * 1e7)).padStart(4, '0'));
    return text.slice(0, 19) + (column.scale ? '.' + digits.slice(0, column.scale) : '');
  }
  return String(value);
}

// SQL Server sends a message of level 10 or below, which is informational, as an INFO token, above
// as an ERROR token ([MS-TDS] 2.2.7.10 ERROR, 2.2.7.13 INFO).
function tokenOf(message) {
  return message.level > 10 ? 'ERROR' : 'INFO';
}

// The messages as the table writes them, checked the same way: the line only where the table names
// one, the token always.
function compared(heard, expected) {
  return heard.map(({ kind, message }, i) => {
    const got = { number: message.number, level: message.class, state: message.state, text: message.message };
    if (expected[i] && expected[i].lineNumber !== undefined)
      got.lineNumber = message.lineNumber;
    if (kind !== tokenOf(got))
      got.token = kind;
    return got;
  });
}

function shown(messages) {
  return messages.length ? messages.map((m) => '\n    ' + JSON.stringify(m)).join('') : ' (none)';
}

async function login(server, database) {
  const opened = connection(server, database, { connectTimeout: 5000 });
  const heard = listen(opened);
  const error = await new Promise((resolve) => opened.connect(resolve));
  return { opened: error ? null : opened, heard, error };
}

// The batch's answer: the messages and ends of statements heard, the first value of its first
// row, the return status of its first procedure, and tedious's error other than the server's.
function answer(opened, heard, batch, params, outputs) {
  heard.length = 0;
  return new Promise((resolve) => {
    let value;
    let column;
    let names;
    let returnStatus;
    const returned = {};
    const request = new Request(batch, (error) => {
      // Errors the server sent are its messages; any other is tedious's own (a time-out, a broken link).
      const fromServer = (e) => e.code === 'EREQUEST';
      const sent = error && (fromServer(error) || (error instanceof AggregateError && error.errors.every(fromServer)));
      const ownError = error && !sent ? error : null;
      resolve({ heard: heard.slice(), value, column, names, returnStatus, returned, ownError });
    });
    request.on('columnMetadata', (columns) => {
      if (column === undefined) {
        column = columns[0];
        names = columns.map((c) => c.colName);
      }
    });
    request.on('row', (columns) => {
      if (value === undefined)
        value = valueText(columns[0].metadata, columns[0].value);
    });
    const end = () => heard.push({ kind: 'END' });
    request.on('done', end);
    request.on('doneInProc', end);
    request.on('doneProc', (rowCount, more, status) => {
      end();
      if (returnStatus === undefined)
        returnStatus = status;
    });
    request.on('returnValue', (name, returnedValue, metadata) => {
      returned['@' + name] = valueText(metadata, returnedValue);
    });
    // A case without parameters goes as a batch; with them execSql sends it as sp_executesql.
    if (!params) {
      opened.execSqlBatch(request);
      return;
    }
    for (const parameter of params) {
      const { kind, value, options } = boundParameter(parameter);
      if (parameter.output)
        request.addOutputParameter(parameter.name, kind, value, options);
      else
        request.addParameter(parameter.name, kind, value, options);
    }
    opened.execSql(request);
  });
}

// The table lists a reply as the other clients report it: up to the end of the statement that
// raised its first error. tedious reads on and reports the rest of the reply too (the second
// procedure's message in a batch of two renames), so its messages are cut at the same place.
function upToTheFirstError(heard) {
  const firstError = heard.findIndex(({ kind }) => kind === 'ERROR');
  const endOfItsStatement = firstError < 0 ? -1 : heard.findIndex(({ kind }, i) => i > firstError && kind === 'END');
  const kept = endOfItsStatement < 0 ? heard : heard.slice(0, endOfItsStatement);
  return kept.filter(({ kind }) => kind !== 'END');
}

function closed(opened) {
  return new Promise((resolve) => {
    opened.once('end', resolve);
    opened.close();
  });
}

async function runCases(server, file, cases) {
  const failures = [];
  let current = null;
  for (const c of cases) {
    const where = `${file} line ${c.line}: ${c.text}`;
    if (c.login) {
      if (current)
        await closed(current.opened);
      const attempt = await login(server, c.text);
      current = attempt.opened ? attempt : null;
      // An accepted login's own messages (the database and language it set) are not the table's.
      const got = attempt.error ? compared(attempt.heard, c.messages) : [];
      if (JSON.stringify(got) !== JSON.stringify(c.messages))
        failures.push(`${where}\n  got${shown(got)}\n  expected${shown(c.messages)}`);
      if (attempt.error && !c.messages.length)
        failures.push(`${where}\n  the login was refused: ${attempt.error.message}`);
      continue;
    }
    if (!current) {
      failures.push(`${where}\n  no connection for this batch`);
      continue;
    }
    const reply = await answer(current.opened, current.heard, c.text, c.params);
    const got = compared(upToTheFirstError(reply.heard), c.messages);
    if (JSON.stringify(got) !== JSON.stringify(c.messages))
      failures.push(`${where}\n  got${shown(got)}\n  expected${shown(c.messages)}`);
    if (reply.ownError)
      failures.push(`${where}\n  tedious: ${reply.ownError.code} ${reply.ownError.message}`);
    if (c.returnStatus !== undefined && reply.returnStatus !== c.returnStatus)
      failures.push(`${where}\n  got return status ${reply.returnStatus}, expected ${c.returnStatus}`);
    for (const { name, value } of c.outputs || []) {
      if (reply.returned[name] !== value)
        failures.push(`${where}\n  got output ${name} = ${JSON.stringify(reply.returned[name])}, expected ${JSON.stringify(value)}`);
    }
    if (c.columns !== undefined && JSON.stringify(reply.names) !== JSON.stringify(c.columns))
      failures.push(`${where}\n  got columns ${JSON.stringify(reply.names)}, expected ${JSON.stringify(c.columns)}`);
    if (c.type !== undefined && (!reply.column || typeName(reply.column) !== c.type))
      failures.push(`${where}\n  got type ${reply.column ? typeName(reply.column) : '(no column)'}, expected ${c.type}`);
    if (c.value !== undefined && reply.value !== c.value && (!reply.column || valueIsExact(reply.column)))
      failures.push(`${where}\n  got value ${JSON.stringify(reply.value)}, expected ${JSON.stringify(c.value)}`);
  }
  if (current)
    await closed(current.opened);
  return failures;
}

async function main() {
  const [program, answers] = process.argv.slice(2);
  const server = await startServer(program);
  const failures = [];
  try {
    const table = readTable(answers, server.user, server.outside);
    for (const { name, script } of table.databases)
      createDatabase(server, name, script);
    failures.push(...await runCases(server, path.basename(answers), table.cases));
    if (server.child.exitCode !== null || server.child.signalCode !== null)
      failures.push('the server ended during the cases');
    const made = fs.readdirSync(server.outside);
    if (made.length)
      failures.push(`files were made outside the data folder: ${made.join(', ')}`);
  } finally {
    server.stop();
  }
  for (const failure of failures)
    console.log(failure);
  console.log(`${failures.length} failure(s)`);
  process.exit(failures.length ? 1 : 0);
}

main().catch((error) => {
  console.error('FAILED ' + (error instanceof TableError ? error.message : error.stack || error));
  process.exit(1);
});
