"""host/rsa_aes.py: RSA key files, OAEP decryption and AES-GCM sealing."""
import os
import stat

import pytest
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


@pytest.fixture
def mod(load):
    return load("rsa_aes")


@pytest.fixture
def keyed(mod, workdir):
    obj = mod.rsa_aes()
    obj.create_rsa()
    return obj


def _oaep():
    return padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA256()),
                        algorithm=hashes.SHA256(), label=None)


def _public_key(workdir):
    return serialization.load_pem_public_key(
        (workdir / "data" / "id_rsa.pub").read_bytes())


# ------------------------------------------------------------------------ RSA
def test_create_rsa_files(keyed, workdir):
    pub = workdir / "data" / "id_rsa.pub"
    priv = workdir / "data" / "id_rsa"
    assert pub.is_file() and priv.is_file()
    assert pub.read_bytes().startswith(b"-----BEGIN PUBLIC KEY-----")
    assert priv.read_bytes().startswith(b"-----BEGIN PRIVATE KEY-----")
    key = serialization.load_pem_private_key(priv.read_bytes(), password=None)
    assert isinstance(key, rsa.RSAPrivateKey)
    assert key.key_size == 2048
    assert key.public_key().public_numbers() == \
        _public_key(workdir).public_numbers()
    assert stat.S_IMODE(os.stat(str(priv)).st_mode) == 0o600
    # no temporary files left behind
    assert sorted(p.name for p in (workdir / "data").iterdir()) == \
        ["id_rsa", "id_rsa.pub"]


def test_private_key_0600_even_with_open_umask(mod, workdir, monkeypatch):
    created = []
    real_open = os.open

    def spy(path, flags, mode=0o777, *a, **kw):
        if flags & os.O_CREAT and "id_rsa" in str(path) \
                and not str(path).endswith(".pub"):
            created.append(mode)
        return real_open(path, flags, mode, *a, **kw)

    old = os.umask(0)
    try:
        monkeypatch.setattr(os, "open", spy)
        mod.rsa_aes().create_rsa()
    finally:
        os.umask(old)
    assert created and all(m == 0o600 for m in created)
    priv = workdir / "data" / "id_rsa"
    assert stat.S_IMODE(os.stat(str(priv)).st_mode) == 0o600


def test_create_rsa_replaces_pair(keyed, mod, workdir):
    first = (workdir / "data" / "id_rsa.pub").read_bytes()
    mod.rsa_aes().create_rsa()
    assert (workdir / "data" / "id_rsa.pub").read_bytes() != first
    priv = workdir / "data" / "id_rsa"
    assert stat.S_IMODE(os.stat(str(priv)).st_mode) == 0o600


def test_oaep_round_trip(keyed, workdir):
    secret = os.urandom(32)
    sealed = _public_key(workdir).encrypt(secret, _oaep())
    assert keyed.rsa_decrypt_private(sealed) == secret
    assert isinstance(keyed.rsa_decrypt_private(sealed), bytes)


def test_oaep_with_fresh_object_loads_key_file(keyed, mod, workdir):
    payload = b"\x1f\x8b gzip-ish session password"
    sealed = _public_key(workdir).encrypt(payload, _oaep())
    fresh = mod.rsa_aes()
    assert fresh.rsa_decrypt_private(sealed) == payload
    # the loaded key is cached in the object
    os.unlink(str(workdir / "data" / "id_rsa"))
    assert fresh.rsa_decrypt_private(sealed) == payload


def test_oaep_failures_raise(keyed, workdir):
    with pytest.raises(Exception):
        keyed.rsa_decrypt_private(b"not an rsa block")
    sealed = bytearray(_public_key(workdir).encrypt(b"x", _oaep()))
    sealed[10] ^= 1
    with pytest.raises(Exception):
        keyed.rsa_decrypt_private(bytes(sealed))
    # PKCS#1 v1.5 is not the agreed padding
    other = _public_key(workdir).encrypt(b"x", padding.PKCS1v15())
    with pytest.raises(Exception):
        keyed.rsa_decrypt_private(other)


def test_rsa_decrypt_without_key_raises(mod, workdir):
    with pytest.raises(Exception):
        mod.rsa_aes().rsa_decrypt_private(b"x" * 256)


# ------------------------------------------------------------------------ AES
@pytest.mark.parametrize("size", [16, 24, 32])
def test_aes_round_trip_and_layout(mod, size):
    obj = mod.rsa_aes()
    key = os.urandom(size)
    for plain in (b"", b"a", os.urandom(1000)):
        sealed = obj.aes_encrypt(key, plain)
        assert isinstance(sealed, bytes)
        assert len(sealed) == 12 + len(plain) + 16
        assert obj.aes_decrypt(key, sealed) == plain
        # interoperable layout: nonce | ciphertext | tag, no associated data
        assert AESGCM(key).decrypt(sealed[:12], sealed[12:], None) == plain
    # a fresh nonce every time
    assert obj.aes_encrypt(key, b"same") != obj.aes_encrypt(key, b"same")


def test_aes_decrypt_of_external_seal(mod):
    key = os.urandom(32)
    nonce = os.urandom(12)
    sealed = nonce + AESGCM(key).encrypt(nonce, b"from master", None)
    assert mod.rsa_aes().aes_decrypt(key, sealed) == b"from master"


@pytest.mark.parametrize("size", [16, 24, 32])
def test_aes_tampering_any_byte_raises(mod, size):
    obj = mod.rsa_aes()
    key = os.urandom(size)
    sealed = obj.aes_encrypt(key, b"0123456789abcdef")
    for i in range(len(sealed)):
        bad = bytearray(sealed)
        bad[i] ^= 0x01
        with pytest.raises(InvalidTag):
            obj.aes_decrypt(key, bytes(bad))
    with pytest.raises(InvalidTag):
        obj.aes_decrypt(key, sealed + b"\x00")
    with pytest.raises(InvalidTag):
        obj.aes_decrypt(os.urandom(size), sealed)


def test_aes_short_input_raises(mod):
    obj = mod.rsa_aes()
    key = os.urandom(16)
    for n in (0, 1, 12, 27):
        with pytest.raises(ValueError):
            obj.aes_decrypt(key, b"\x00" * n)
    with pytest.raises(InvalidTag):
        obj.aes_decrypt(key, b"\x00" * 28)


@pytest.mark.parametrize("size", [0, 8, 15, 17, 31, 33, 64])
def test_aes_bad_key_length_raises(mod, size):
    obj = mod.rsa_aes()
    with pytest.raises(ValueError):
        obj.aes_encrypt(b"k" * size, b"data")
    with pytest.raises(ValueError):
        obj.aes_decrypt(b"k" * size, b"\x00" * 40)
