#!/usr/bin/python3
"""Writes the known-answer .qmap vector used by qmap_test.cc.

Computed with libsodium's Argon2id (python3-nacl) and OpenSSL's AES-GCM through
python3-cryptography, neither of which shares code with the program's key
derivation. Run once; the output is committed and the tests only read it.
"""
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
import nacl.pwhash

PASSPHRASE = "correct horse 电池 staple".encode("utf-8")
SALT = bytes(range(16))
NONCE = bytes(range(0xA0, 0xAC))
MAPPINGS = [
    {"token": "〔企01〕", "orig": "华北某公司", "category": "org", "source": "dict"},
    {"token": "〔号01〕", "orig": "13800138000", "category": "phone", "source": "regex", "confidence": 0.5},
]

# Argon2id v19, 19456 KiB, 2 passes; libsodium always uses one lane.
key = nacl.pwhash.argon2id.kdf(32, PASSPHRASE, SALT, opslimit=2, memlimit=19456 * 1024)
plain = json.dumps(MAPPINGS, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
sealed = AESGCM(key).encrypt(NONCE, plain, None)

import base64
envelope = {
    "version": 1,
    "kdf": "argon2id",
    "cipher": "aes-256-gcm",
    "salt": base64.b64encode(SALT).decode(),
    "nonce": base64.b64encode(NONCE).decode(),
    "ciphertext": base64.b64encode(sealed).decode(),
}
sys.stdout.write(json.dumps(envelope, ensure_ascii=False, indent=2))
