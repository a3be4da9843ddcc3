"""A relying party for the passkey tests, built on python-fido2's Fido2Server: it hands the page
its options (binary values in base64url) and verifies what the page sends back, so every
ceremony the app performs is checked by a verifier that is not ours."""
import os

from fido2.client import ClientData
from fido2.ctap2 import AttestationObject, AuthenticatorData
from fido2.server import Fido2Server
from fido2.utils import websafe_decode, websafe_encode
from fido2.webauthn import PublicKeyCredentialRpEntity

RP_ID = "localhost"


class RelyingParty:
    def __init__(self, origin):
        # The exact origin of the app's page: stricter than the library's default check, which
        # also only knows https.
        self.origin = origin
        self.server = Fido2Server(PublicKeyCredentialRpEntity(RP_ID, "Vimo passkey test"),
                                  verify_origin=lambda seen: seen == origin)
        self.accounts = {}  # user handle (bytes) -> user name
        self.credentials = []  # AttestedCredentialData
        self.owners = {}  # credential id -> user handle
        self.state = None

    def register_options(self, name, exclude=(), rp_id=RP_ID, user_verification="preferred"):
        user_id = name.encode() + b"-id"
        challenge = os.urandom(32)
        # The server checks the flags against what it asked for.
        _, self.state = self.server.register_begin(
            {"id": user_id, "name": name, "displayName": name.title()},
            user_verification=user_verification, challenge=challenge)
        self.pending_user = user_id
        self.accounts[user_id] = name
        return {
            "challenge": websafe_encode(challenge),
            "rp": {"id": rp_id, "name": "Vimo passkey test"},
            "user": {"id": websafe_encode(user_id), "name": name, "displayName": name.title()},
            "pubKeyCredParams": [{"type": "public-key", "alg": -7},
                                 {"type": "public-key", "alg": -257}],
            "excludeCredentials": [{"type": "public-key", "id": websafe_encode(c.credential_id)}
                                   for c in exclude],
            "authenticatorSelection": {"userVerification": user_verification},
            "timeout": 120000,
        }

    def finish_register(self, credential):
        """The user's name, and whether the authenticator data says the user was verified."""
        response = credential["response"]
        auth_data = self.server.register_complete(
            self.state, ClientData(websafe_decode(response["clientDataJSON"])),
            AttestationObject(websafe_decode(response["attestationObject"])))
        data = auth_data.credential_data
        assert websafe_encode(data.credential_id) == credential["id"]
        self.credentials.append(data)
        self.owners[data.credential_id] = self.pending_user
        return self.accounts[self.pending_user], auth_data.is_user_verified()

    def sign_in_options(self, rp_id=RP_ID, user_verification="preferred"):
        challenge = os.urandom(32)
        _, self.state = self.server.authenticate_begin(
            self.credentials, user_verification=user_verification, challenge=challenge)
        # No allow list: the app offers every passkey it keeps for the site.
        return {"challenge": websafe_encode(challenge), "rpId": rp_id, "timeout": 120000,
                "userVerification": user_verification}

    def finish_sign_in(self, credential):
        """The user's name, and whether the signed authenticator data says they were verified."""
        response = credential["response"]
        auth_data = AuthenticatorData(websafe_decode(response["authenticatorData"]))
        used = self.server.authenticate_complete(
            self.state, self.credentials, websafe_decode(credential["rawId"]),
            ClientData(websafe_decode(response["clientDataJSON"])), auth_data,
            websafe_decode(response["signature"]))
        owner = self.owners[used.credential_id]
        assert websafe_decode(response["userHandle"]) == owner
        return self.accounts[owner], auth_data.is_user_verified()
