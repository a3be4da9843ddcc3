"""Our create and get replies, checked by a relying-party library that is not ours (python-fido2):
client data, attestation "none", the COSE key, the SubjectPublicKeyInfo and the ES256 signature.
A tampered signature, authenticator data or client data must be refused, and the flags must say
whether the user was verified or only present."""
import json
import os
import subprocess

import pytest
from cryptography.hazmat.primitives import serialization
from fido2.attestation import NoneAttestation
from fido2.client import ClientData
from fido2.ctap2 import AttestationObject, AuthenticatorData
from fido2.server import Fido2Server
from fido2.utils import websafe_decode, websafe_encode
from fido2.webauthn import PublicKeyCredentialRpEntity

TOOL = os.environ["VIMO_PASSKEY_REPLY_TOOL"]
RP_ID = "example.com"
USER_ID = b"user-0001"
CREATE_CHALLENGE = bytes(range(32))
GET_CHALLENGE = bytes(range(100, 132))


def replies_of(tmp_path, step):
    # The challenge is sent padded: the client data must carry it canonical and unpadded.
    padded = websafe_encode(CREATE_CHALLENGE) + "="
    out = subprocess.run(
        [TOOL, str(tmp_path), "https", "login.example.com", "0", RP_ID, websafe_encode(USER_ID),
         padded, websafe_encode(GET_CHALLENGE), step],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def register_state(server, user_verification):
    _, state = server.register_begin({"id": USER_ID, "name": "ann"},
                                     user_verification=user_verification,
                                     challenge=CREATE_CHALLENGE)
    return state


@pytest.fixture()
def ceremony(tmp_path):
    server = Fido2Server(PublicKeyCredentialRpEntity(RP_ID, "Example"))
    return server, register_state(server, "required"), replies_of(tmp_path, "verified")


def registered(server, state, create):
    response = create["response"]
    client_data = ClientData(websafe_decode(response["clientDataJSON"]))
    attestation = AttestationObject(websafe_decode(response["attestationObject"]))
    auth_data = server.register_complete(state, client_data, attestation)
    return client_data, attestation, auth_data


def test_create_reply_is_a_valid_registration(ceremony):
    server, state, replies = ceremony
    create = replies["create"]
    client_data, attestation, auth_data = registered(server, state, create)

    assert attestation.fmt == "none"
    NoneAttestation().verify(attestation.att_statement, attestation.auth_data, client_data.hash)
    assert auth_data.is_user_present() and auth_data.is_user_verified()
    assert auth_data.counter == 0
    credential = auth_data.credential_data
    assert websafe_encode(credential.credential_id) == create["id"]
    assert len(credential.credential_id) == 16
    assert credential.public_key[3] == -7  # ES256
    assert client_data.get("origin") == "https://login.example.com"
    assert client_data.get("crossOrigin") is False
    assert websafe_decode(create["response"]["authenticatorData"]) == bytes(auth_data)
    assert create["clientExtensionResults"] == {"credProps": {"rk": True}}
    assert create["response"]["transports"] == ["internal"]

    # The SubjectPublicKeyInfo holds the same key as the COSE key.
    spki = serialization.load_der_public_key(websafe_decode(create["response"]["publicKey"]))
    numbers = spki.public_numbers()
    assert numbers.x.to_bytes(32, "big") == credential.public_key[-2]
    assert numbers.y.to_bytes(32, "big") == credential.public_key[-3]


def authenticate(server, credentials, get, *, client_data=None, auth_data=None, signature=None,
                 user_verification="required"):
    response = get["response"]
    _, state = server.authenticate_begin(credentials, user_verification=user_verification,
                                         challenge=GET_CHALLENGE)
    return server.authenticate_complete(
        state, credentials, websafe_decode(get["id"]),
        client_data or ClientData(websafe_decode(response["clientDataJSON"])),
        auth_data or AuthenticatorData(websafe_decode(response["authenticatorData"])),
        signature or websafe_decode(response["signature"]))


def test_get_reply_is_a_valid_assertion_and_tampering_is_refused(ceremony):
    server, state, replies = ceremony
    _, _, auth_data = registered(server, state, replies["create"])
    credentials = [auth_data.credential_data]
    get = replies["get"]
    assert websafe_decode(get["response"]["userHandle"]) == USER_ID
    assert get["id"] == replies["create"]["id"]
    assert authenticate(server, credentials, get).credential_id == websafe_decode(get["id"])

    signature = bytearray(websafe_decode(get["response"]["signature"]))
    signature[-1] ^= 1
    with pytest.raises(ValueError, match="signature"):
        authenticate(server, credentials, get, signature=bytes(signature))

    client_data = websafe_decode(get["response"]["clientDataJSON"]).replace(
        b"login.example.com", b"login.example.org")
    with pytest.raises(ValueError, match="origin"):
        authenticate(server, credentials, get, client_data=ClientData(client_data))

    # Same origin and challenge, different bytes: only the signature can tell.
    client_data = websafe_decode(get["response"]["clientDataJSON"]).replace(
        b'"crossOrigin":false', b'"crossOrigin":false ')
    with pytest.raises(ValueError, match="signature"):
        authenticate(server, credentials, get, client_data=ClientData(client_data))

    tampered = bytearray(websafe_decode(get["response"]["authenticatorData"]))
    tampered[36] ^= 1  # a sign counter the signature did not cover
    with pytest.raises(ValueError, match="signature"):
        authenticate(server, credentials, get, auth_data=AuthenticatorData(bytes(tampered)))


def test_a_user_only_present_is_not_claimed_verified(tmp_path):
    server = Fido2Server(PublicKeyCredentialRpEntity(RP_ID, "Example"))
    replies = replies_of(tmp_path, "confirmed")
    with pytest.raises(ValueError, match="verification"):
        registered(server, register_state(server, "required"), replies["create"])
    _, _, auth_data = registered(server, register_state(server, "preferred"), replies["create"])
    assert auth_data.is_user_present() and not auth_data.is_user_verified()

    credentials = [auth_data.credential_data]
    get = replies["get"]
    with pytest.raises(ValueError, match="verification"):
        authenticate(server, credentials, get)
    assert authenticate(server, credentials, get, user_verification="preferred")
    signed = AuthenticatorData(websafe_decode(get["response"]["authenticatorData"]))
    assert signed.is_user_present() and not signed.is_user_verified()
