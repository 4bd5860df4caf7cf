// Stand-in for the gateway in tests. The launcher runs it as <resources>/quorvane-gateway.mjs
// with: gateway --port N --bind MODE --auth MODE --allow-unconfigured
//
// Told what to do through its environment:
//   QV_STANDIN_STDOUT / QV_STANDIN_STDERR  text printed at start (one line per "\n"-separated part)
//   QV_STANDIN_EXIT                        exit with this code right after printing
//   QV_STANDIN_SIGNAL                      end itself with this signal (e.g. SIGKILL) after printing
// Otherwise it listens on 127.0.0.1:<port> and answers:
//   GET /            a small HTML page
//   GET /assets/...  a small text body naming the path
//   GET /__env       {"argv": [script, args...], "cwd": "...", "env": {NAME: sha256-hex of the value}}
//                    (values are never shown, only their hashes)
//   GET /__print?stream=stdout|stderr&line=TEXT   prints TEXT as one line
//   GET /__exit?code=N                             answers, then exits with N
// and prints "stand-in gateway listening on 127.0.0.1:<port>" on stdout once listening.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import process from 'node:process';

// The script path and its arguments (node's own path left out).
const argv = process.argv.slice(1);
const option = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 && i + 1 < argv.length ? argv[i + 1] : undefined;
};

const printAll = (stream, text) => {
    if (text === undefined) return;
    for (const line of text.split('\n')) stream.write(line + '\n');
};
printAll(process.stdout, process.env.QV_STANDIN_STDOUT);
printAll(process.stderr, process.env.QV_STANDIN_STDERR);

if (process.env.QV_STANDIN_SIGNAL) {
    process.kill(process.pid, process.env.QV_STANDIN_SIGNAL);
    // Give the signal a moment to land; never reach a normal exit.
    setInterval(() => {}, 1000);
} else if (process.env.QV_STANDIN_EXIT !== undefined) {
    process.exit(Number(process.env.QV_STANDIN_EXIT));
} else {
    serve();
}

function envReport() {
    const env = {};
    for (const [name, value] of Object.entries(process.env)) {
        env[name] = createHash('sha256').update(value, 'utf8').digest('hex');
    }
    return { argv, cwd: process.cwd(), env };
}

function serve() {
    const port = Number(option('--port'));
    if (!Number.isInteger(port) || port <= 0 || port > 65535) {
        process.stderr.write(`stand-in gateway: bad --port ${option('--port')}\n`);
        process.exit(2);
    }
    const server = createServer((req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        const send = (status, type, body) => {
            res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
            res.end(body);
        };
        if (req.method !== 'GET') return send(405, 'text/plain', 'method not allowed\n');
        if (url.pathname === '/') {
            return send(200, 'text/html; charset=utf-8',
                '<!doctype html><html><head><title>stand-in gateway</title>' +
                '<script src="/assets/app.js"></script></head><body>stand-in gateway</body></html>\n');
        }
        if (url.pathname.startsWith('/assets/')) {
            const type = url.pathname.endsWith('.css') ? 'text/css' : 'text/javascript';
            return send(200, type, `/* stand-in asset ${url.pathname} */\n`);
        }
        if (url.pathname === '/__env') return send(200, 'application/json', JSON.stringify(envReport()));
        if (url.pathname === '/__print') {
            const stream = url.searchParams.get('stream') === 'stderr' ? process.stderr : process.stdout;
            stream.write((url.searchParams.get('line') ?? '') + '\n');
            return send(200, 'text/plain', 'ok\n');
        }
        if (url.pathname === '/__exit') {
            const code = Number(url.searchParams.get('code') ?? '0');
            res.on('finish', () => server.close(() => process.exit(code)));
            res.setHeader('Connection', 'close');
            return send(200, 'text/plain', 'bye\n');
        }
        return send(404, 'text/plain', 'not found\n');
    });
    server.listen(port, '127.0.0.1', () => {
        process.stdout.write(`stand-in gateway listening on 127.0.0.1:${port}\n`);
    });
}
