// An independent phone: pairs with a pairing server using only node's own crypto module.
// Usage: node phone_peer.mjs PORT [DEVICE_NAME]
// Prints one JSON line: {"status", "error"?, "secret_len"?, "flipped_session_id_opens"?}.
import crypto from 'node:crypto';
import http from 'node:http';

const port = Number(process.argv[2]);
const deviceName = process.argv[3] ?? 'node peer';

const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
const rawPublic = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
const body = JSON.stringify({ phone_pubkey_b64: rawPublic.toString('base64'), device_name: deviceName });

function post() {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, path: '/pair/initiate', method: 'POST',
        headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
      });
    req.on('error', reject);
    req.end(body);
  });
}

function open(answer, sessionIdBytes) {
  const ephemeral = crypto.createPublicKey({
    key: { kty: 'OKP', crv: 'X25519', x: Buffer.from(answer.ephemeral_pubkey_b64, 'base64').toString('base64url') },
    format: 'jwk',
  });
  const shared = crypto.diffieHellman({ privateKey, publicKey: ephemeral });
  const key = Buffer.from(crypto.hkdfSync('sha256', shared, sessionIdBytes, Buffer.from('quorvane-pair-v1'), 32));
  const wire = Buffer.from(answer.encrypted_secret_b64, 'base64');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, wire.subarray(0, 12));
  decipher.setAuthTag(wire.subarray(44, 60));
  return Buffer.concat([decipher.update(wire.subarray(12, 44)), decipher.final()]);
}

const reply = await post();
const answer = JSON.parse(reply.text);
if (reply.status !== 200) {
  console.log(JSON.stringify({ status: reply.status, error: answer.error, detail: answer.detail }));
  process.exit(0);
}
const sessionId = Buffer.from(answer.session_id, 'hex');
const secret = open(answer, sessionId);
const flipped = Buffer.from(sessionId);
flipped[0] ^= 0x01;
let flippedOpens = true;
try {
  open(answer, flipped);
} catch {
  flippedOpens = false;
}
console.log(JSON.stringify({ status: 200, secret_len: secret.length, secret_b64: secret.toString('base64'),
                             session_id: answer.session_id, flipped_session_id_opens: flippedOpens }));
