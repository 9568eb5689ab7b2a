// A stand-in for the outside feeding platform, for the browser tests: it
// answers the platform's paths from a fixture and keeps what arrived.
//
//   node e2e/fake-platform.mjs PORT [FIXTURE]     (FIXTURE: e2e/fake-platform.json)
//
// Listens on 127.0.0.1 only and prints "listening PORT" once it does. A
// path the fixture does not name is answered 404 with status 1. The tests
// steer it under /fake/ (never a platform path):
//   POST /fake/answers {"<path>": <answer>, ...}  answer those paths so from now on
//   POST /fake/reset                              the fixture's answers again, no requests kept
//   GET  /fake/requests                           [{"path", "body"}, ...] in order
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
  console.error('usage: node fake-platform.mjs PORT [FIXTURE]');
  process.exit(2);
}
const fixturePath = process.argv[3] ?? new URL('./fake-platform.json', import.meta.url);
const fixture = JSON.parse(readFileSync(fixturePath, 'utf8'));

let answers = new Map(Object.entries(fixture));
let requests = [];

function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const path = (req.url ?? '/').split('?')[0];
    if (path.startsWith('/fake/')) {
      if (req.method === 'POST' && path === '/fake/answers') {
        try {
          for (const [p, a] of Object.entries(JSON.parse(body))) answers.set(p, a);
          return send(res, 200, { ok: true });
        } catch (e) {
          return send(res, 400, { error: String(e) });
        }
      }
      if (req.method === 'POST' && path === '/fake/reset') {
        answers = new Map(Object.entries(fixture));
        requests = [];
        return send(res, 200, { ok: true });
      }
      if (req.method === 'GET' && path === '/fake/requests') return send(res, 200, requests);
      return send(res, 404, { error: 'no such control' });
    }
    requests.push({ path, body });
    if (!answers.has(path)) return send(res, 404, { status: 1, message: `no such path: ${path}` });
    send(res, 200, answers.get(path));
  });
});

server.listen(port, '127.0.0.1', () => console.log(`listening ${port}`));
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close(() => process.exit(0)));
