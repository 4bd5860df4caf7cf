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
//   POST /__ask {"prompt", "model"}   the answer an agent run gets: {"content", "usage", "duration_ms"}
// and prints "stand-in gateway listening on 127.0.0.1:<port>" on stdout once listening.
//
// Run as `<script> prose run FILE` it plays the workflow FILE, one directive per line (other
// lines are ignored): "say: T" (T on stdout), "warn: T" (T on stderr), "hex: H" (the bytes H
// and a line feed on stdout), "lines: N" (N numbered lines on stdout), "sleep: MS", "goal" (the
// file's input goal line on stdout), "env" (the DIDIDEZA_* variables on stdout), "child" (starts
// a background sleep that keeps the pipes, prints "child <pid>"), "exit: N", "crash" (ends itself
// with SIGKILL), "hang" (never ends); then exits 0. As `<script> prose compile FILE`:
// "compile-warn: T" (T on stderr), "compile-exit: N", "compile-hang".
// As `<script> tui --local` it prints "tui ready", then answers each input line L with
// "tui got: L"; the line "marker" makes it print "[QV-401] relogin" on stderr; a Ctrl+C byte
// drops the line typed so far and prints "tui interrupted".
// As `<script> qvane ask PROMPT --json [--model M]` it is the companion client an agent run's
// worker calls: it asks the gateway listening on QV_STANDIN_GATEWAY_PORT (default 28789), prints
// the answer as one JSON object and exits 0; a gateway it cannot reach, or that answers an error,
// gives the reason on stderr and exit 1. Other client commands exit 2.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import process from 'node:process';

// The script path and its arguments (node's own path left out).
const argv = process.argv.slice(1);
const option = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 && i + 1 < argv.length ? argv[i + 1] : undefined;
};

if (argv[1] === 'prose') {
    await prose(argv[2], argv[3]);
} else if (argv[1] === 'tui') {
    tui();
} else if (argv[1] === 'qvane') {
    if (argv[2] !== 'ask') {
        process.stderr.write(`qvane: only "ask" is here in the local trial\n`);
        process.exit(2);
    }
    await ask(argv.slice(3));
} else {
    gateway();
}

async function prose(mode, file) {
    const { readFileSync } = await import('node:fs');
    const { spawn } = await import('node:child_process');
    const text = readFileSync(file, 'utf8');
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const put = (stream, data) => new Promise((r) => stream.write(data, r));
    for (const raw of text.split('\n')) {
        const line = raw.trim();
        const [word, ...rest] = line.split(':');
        const arg = rest.join(':').trim();
        if (mode === 'compile') {
            if (word === 'compile-warn') await put(process.stderr, arg + '\n');
            else if (word === 'compile-exit') process.exit(Number(arg));
            else if (word === 'compile-hang') await new Promise(() => setInterval(() => {}, 1000));
            continue;
        }
        if (word === 'say') await put(process.stdout, arg + '\n');
        else if (word === 'warn') await put(process.stderr, arg + '\n');
        else if (word === 'hex') await put(process.stdout, Buffer.concat([Buffer.from(arg, 'hex'), Buffer.from('\n')]));
        else if (word === 'lines') {
            let out = '';
            for (let i = 1; i <= Number(arg); i++) out += `line ${i}\n`;
            await put(process.stdout, out);
        } else if (word === 'sleep') await sleep(Number(arg));
        else if (word === 'goal') await put(process.stdout, (text.split('\n').find((l) => l.trim().startsWith('input goal:')) || 'no goal') + '\n');
        else if (word === 'env') {
            for (const name of ['DIDIDEZA_CONFIG_PATH', 'DIDIDEZA_STATE_DIR', 'DIDIDEZA_NO_PLUGINS']) {
                await put(process.stdout, `${name}=${process.env[name] ?? '<unset>'}\n`);
            }
        } else if (word === 'child') {
            const c = spawn('sleep', ['300'], { stdio: ['ignore', 'inherit', 'inherit'] });
            c.unref();
            await put(process.stdout, `child ${c.pid}\n`);
        } else if (word === 'exit') process.exit(Number(arg));
        else if (line === 'crash') process.kill(process.pid, 'SIGKILL');
        else if (line === 'hang') await new Promise(() => setInterval(() => {}, 1000));
    }
    process.exit(0);
}

function tui() {
    process.stdout.write('tui ready\n');
    process.stdout.write(`DIDIDEZA_NO_PLUGINS=${process.env.DIDIDEZA_NO_PLUGINS ?? '<unset>'}\n`);
    let pending = '';
    process.stdin.on('data', (data) => {
        pending += data.toString('utf8');
        const interrupt = pending.lastIndexOf('\x03');
        if (interrupt >= 0) {
            pending = pending.slice(interrupt + 1);
            process.stdout.write('tui interrupted\n');
        }
        let cut;
        while ((cut = pending.search(/[\r\n]/)) >= 0) {
            const line = pending.slice(0, cut);
            pending = pending.slice(cut + 1);
            if (line === '') continue;
            if (line === 'marker') process.stderr.write('[QV-401] relogin\n');
            else process.stdout.write(`tui got: ${line}\n`);
        }
    });
    process.stdin.on('end', () => process.exit(0));
}

async function ask(args) {
    const prompt = args[0] ?? '';
    const at = args.indexOf('--model', 1);
    const model = at >= 0 ? args[at + 1] : undefined;
    const gateway = `http://127.0.0.1:${process.env.QV_STANDIN_GATEWAY_PORT || 28789}`;
    const fail = (why) => {
        process.stderr.write(`qvane: ${why}\n`);
        process.exit(1);
    };
    let res;
    try {
        res = await fetch(`${gateway}/__ask`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ prompt, model }),
        });
    } catch (e) {
        fail(`could not reach the gateway at ${gateway}: ${e.cause?.message ?? e.message}`);
    }
    const body = await res.text();
    if (!res.ok) fail(`the gateway at ${gateway} answered ${res.status}: ${body.trim()}`);
    process.stdout.write(body.trim() + '\n');
}

function gateway() {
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
}

function printAll(stream, text) {
    if (text === undefined) return;
    for (const line of text.split('\n')) stream.write(line + '\n');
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
        if (req.method === 'POST' && url.pathname === '/__ask') return answer(req, send);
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
    const answer = (req, send) => {
        const started = Date.now();
        let body = '';
        req.setEncoding('utf8');
        req.on('data', (chunk) => { body += chunk; });
        req.on('end', () => {
            let question;
            try {
                question = JSON.parse(body);
            } catch {
                return send(400, 'text/plain', 'the question is not JSON\n');
            }
            const prompt = typeof question.prompt === 'string' ? question.prompt : '';
            const words = prompt.split(/\s+/).filter(Boolean).length;
            const model = typeof question.model === 'string' && question.model.trim() ? ` (model ${question.model})` : '';
            const content = `Stand-in answer to "${prompt}"${model}: the local trial asks no model.`;
            send(200, 'application/json', JSON.stringify({
                content,
                usage: { input_tokens: words, output_tokens: content.split(/\s+/).length },
                duration_ms: Date.now() - started,
            }));
        });
    };
    server.listen(port, '127.0.0.1', () => {
        process.stdout.write(`stand-in gateway listening on 127.0.0.1:${port}\n`);
    });
}
