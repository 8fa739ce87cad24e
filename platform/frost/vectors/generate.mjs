// Makes single-signer FROST(ristretto255, SHA-512) vectors with an implementation independent of
// ours: the ristretto255 group and SHA-512 come from pure-JavaScript libraries, the signing
// steps are written here from the ciphersuite's public description. Output: JSON on stdout.
import { RistrettoPoint } from '@noble/curves/ed25519';
import { sha512 } from '@noble/hashes/sha2';
import { bytesToHex, concatBytes, utf8ToBytes } from '@noble/hashes/utils';

const CONTEXT = utf8ToBytes('FROST-RISTRETTO255-SHA512-v1');
const L = 2n ** 252n + 27742317777372353535851937790883648493n;
const B = RistrettoPoint.BASE;

const leToBig = (b) => b.reduceRight((acc, byte) => (acc << 8n) | BigInt(byte), 0n);
const bigToLe = (n, len = 32) => {
  const out = new Uint8Array(len);
  for (let i = 0; i < len; i++) { out[i] = Number(n & 0xffn); n >>= 8n; }
  return out;
};
const mod = (n) => ((n % L) + L) % L;
const hashToScalar = (tag, ...parts) =>
  mod(leToBig(sha512(concatBytes(CONTEXT, utf8ToBytes(tag), ...parts))));
// Deterministic "random" bytes for the vectors.
const seeded = (label, i, len) =>
  sha512(utf8ToBytes(`quorvel frost vectors/${label}/${i}`)).slice(0, len);

const H2 = (...p) => hashToScalar('chal', ...p);  // challenge
const H3 = (...p) => hashToScalar('nonce', ...p); // nonce

function sign(sk, msg, randomness) {
  const pk = B.multiply(sk).toRawBytes();
  const k = H3(randomness, bigToLe(sk));
  const R = B.multiply(k).toRawBytes();
  const c = H2(R, pk, msg);
  const z = mod(k + c * sk);
  return { pk, k, R, c, z, sig: concatBytes(R, bigToLe(z)) };
}

function verify(pkBytes, msg, sigBytes) {
  try {
    const pk = RistrettoPoint.fromHex(pkBytes);
    const R = RistrettoPoint.fromHex(sigBytes.slice(0, 32));
    if (pk.equals(RistrettoPoint.ZERO) || R.equals(RistrettoPoint.ZERO)) return false;
    const z = leToBig(sigBytes.slice(32));
    if (z >= L) return false;
    const c = H2(sigBytes.slice(0, 32), pkBytes, msg);
    const lhs = z === 0n ? RistrettoPoint.ZERO : B.multiply(z);
    const cPk = c === 0n ? RistrettoPoint.ZERO : pk.multiply(c);
    return lhs.equals(R.add(cPk));
  } catch {
    return false;
  }
}

const messages = [
  new Uint8Array(0),
  utf8ToBytes('a'),
  seeded('message', 2, 32),
  concatBytes(seeded('message', 3, 64), seeded('message', 4, 36)),
  concatBytes(...Array.from({ length: 16 }, (_, i) => seeded('message', 10 + i, 64))),
];

const signing = [];
for (let i = 0; i < 6; i++) {
  let sk = mod(leToBig(seeded('secret', i, 64)));
  if (i === 5) sk = 1n;  // the smallest key: its verifying key is the base point
  const msg = messages[i % messages.length];
  const randomness = seeded('nonce', i, 32);
  const s = sign(sk, msg, randomness);
  if (!verify(s.pk, msg, s.sig)) throw new Error('own signature does not verify');
  signing.push({
    secret: bytesToHex(bigToLe(sk)),
    verifying_key: bytesToHex(s.pk),
    message: bytesToHex(msg),
    nonce_randomness: bytesToHex(randomness),
    nonce: bytesToHex(bigToLe(s.k)),
    challenge: bytesToHex(bigToLe(s.c)),
    signature: bytesToHex(s.sig),
  });
}

// Verification cases, each judged by the checker above.
const v0 = signing[3];
const hex = (h) => Uint8Array.from(h.match(/../g).map((x) => parseInt(x, 16)));
const pk0 = hex(v0.verifying_key), msg0 = hex(v0.message), sig0 = hex(v0.signature);
const R0 = sig0.slice(0, 32), z0 = leToBig(sig0.slice(32));
const flip = (b, i) => { const c = Uint8Array.from(b); c[i] ^= 1; return c; };
const withZ = (z) => concatBytes(R0, bigToLe(z));
const otherPoint = B.multiply(12345n).toRawBytes();
const cases = [
  ['valid', pk0, msg0, sig0],
  ['message changed', pk0, flip(msg0, 7), sig0],
  ['message extended', pk0, concatBytes(msg0, new Uint8Array([0])), sig0],
  ['z plus one', pk0, msg0, withZ(mod(z0 + 1n))],
  ['z not canonical (z + L)', pk0, msg0, withZ(z0 + L)],
  ['z zero', pk0, msg0, withZ(0n)],
  ['R another point', pk0, msg0, concatBytes(otherPoint, sig0.slice(32))],
  ['R identity', pk0, msg0, concatBytes(new Uint8Array(32), sig0.slice(32))],
  ['R not a point', pk0, msg0, concatBytes(flip(R0, 0), sig0.slice(32))],
  ['key of another signer', hex(signing[0].verifying_key), msg0, sig0],
  ['key identity', new Uint8Array(32), msg0, sig0],
  ['key not a point', flip(pk0, 0), msg0, sig0],
  ['key with top bit set', (() => { const b = Uint8Array.from(pk0); b[31] |= 0x80; return b; })(), msg0, sig0],
  ['R with top bit set', pk0, msg0, (() => { const b = Uint8Array.from(sig0); b[31] |= 0x80; return b; })()],
];
const verification = cases.map(([reason, pk, msg, sig]) => ({
  reason,
  verifying_key: bytesToHex(pk),
  message: bytesToHex(msg),
  signature: bytesToHex(sig),
  valid: verify(pk, msg, sig),
}));

// Point decodings: canonical encodings of points, the identity, and byte strings that are no
// canonical encoding (field element not reduced, negative, top bit set, or off the curve).
const P = 2n ** 255n - 19n;
const encodings = [
  ['base point', B.toRawBytes()],
  ['a multiple of the base point', B.multiply(987654321n).toRawBytes()],
  ['identity', new Uint8Array(32)],
  ['field element p', bigToLe(P)],
  ['field element p + 2', bigToLe(P + 2n)],
  ['negative field element 1', bigToLe(1n)],
  ['top bit set on the base point', (() => { const b = B.toRawBytes(); b[31] |= 0x80; return b; })()],
  ['all ones', new Uint8Array(32).fill(0xff)],
];
for (let i = 0; i < 12; i++) {
  const b = seeded('point', i, 32);
  b[0] &= 0xfe;  // even, so that some of them decode
  b[31] &= 0x7f;
  encodings.push([`random bytes ${i}`, b]);
}
const points = encodings.map(([reason, b]) => {
  let decodes = true, identity = false;
  try { identity = RistrettoPoint.fromHex(b).equals(RistrettoPoint.ZERO); } catch { decodes = false; }
  return { reason, encoding: bytesToHex(b), decodes, identity };
});

const scalars = [
  ['zero', 0n], ['one', 1n], ['L - 1', L - 1n], ['L', L], ['L + 1', L + 1n],
  ['2^253', 2n ** 253n], ['2^256 - 1', 2n ** 256n - 1n],
].map(([reason, n]) => ({ reason, encoding: bytesToHex(bigToLe(n)), canonical: n < L }));

console.log(JSON.stringify({
  description: 'Single-signer FROST(ristretto255, SHA-512) vectors made by generate.mjs. ' +
    'nonce = H3(nonce_randomness || secret), challenge = H2(R || verifying_key || message), ' +
    'signature = R || z with z = nonce + challenge * secret.',
  signing, verification, points, scalars,
}, null, 2));
