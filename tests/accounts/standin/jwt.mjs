// HS256 JSON Web Tokens with node:crypto, as the hosted backend's auth server issues them.
import { createHmac, timingSafeEqual } from 'node:crypto';

const encode = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const HEADER = encode({ alg: 'HS256', typ: 'JWT' });

export function createJwt(secret) {
  const sign = (input) => createHmac('sha256', secret).update(input).digest();
  return {
    sign(claims) {
      const body = `${HEADER}.${encode(claims)}`;
      return `${body}.${sign(body).toString('base64url')}`;
    },
    /** The token's claims, or throws with the reason ("JWT expired", "invalid JWT"). */
    verify(token, now = Date.now()) {
      const parts = typeof token === 'string' ? token.split('.') : [];
      if (parts.length !== 3) throw new Error('invalid JWT');
      const [header, body, signature] = parts;
      const expected = sign(`${header}.${body}`);
      const given = Buffer.from(signature, 'base64url');
      if (given.length !== expected.length || !timingSafeEqual(given, expected)) throw new Error('invalid JWT');
      let claims;
      try {
        if (JSON.parse(Buffer.from(header, 'base64url')).alg !== 'HS256') throw new Error();
        claims = JSON.parse(Buffer.from(body, 'base64url'));
      } catch {
        throw new Error('invalid JWT');
      }
      if (typeof claims.exp !== 'number' || claims.exp * 1000 <= now) throw new Error('JWT expired');
      return claims;
    },
  };
}
