"""The Android Developer ID Status API (v1) as a discovery document built by hand.

No discovery document of this API is kept with the others, so its one method and its one
type are written here in the same shape, and both generators read them like a parsed
document:

  packages.packageRegistrationStatus.check (GET) with the resource name
  "packages/<package with '.' replaced by '-'>/packageRegistrationStatus" and the optional
  query parameter certificateFingerprint (64 lower-case hex digits); it answers a
  PackageRegistrationStatus (name, certificateFingerprint, state). The API is reached with an
  API key only, so the method lists no OAuth scope.
"""

DOCUMENT = {
    "kind": "discovery#restDescription",
    "discoveryVersion": "v1",
    "id": "androiddeveloperidstatus:v1",
    "name": "androiddeveloperidstatus",
    "canonicalName": "Android Developer ID Status",
    "version": "v1",
    "revision": "20261019",
    "title": "Android Developer ID Status API",
    "description": "Reports whether an Android package name, optionally with the SHA-256 "
                   "fingerprint of a signing certificate, is registered to a verified Android "
                   "developer.",
    "rootUrl": "https://androiddeveloperidstatus.googleapis.com/",
    "servicePath": "",
    "baseUrl": "https://androiddeveloperidstatus.googleapis.com/",
    "batchPath": "batch",
    "protocol": "rest",
    "resources": {
        "packages": {
            "resources": {
                "packageRegistrationStatus": {
                    "methods": {
                        "check": {
                            "id": "androiddeveloperidstatus.packages.packageRegistrationStatus.check",
                            "path": "v1/{+name}:check",
                            "flatPath": "v1/packages/{packagesId}/packageRegistrationStatus:check",
                            "httpMethod": "GET",
                            "description": "Checks whether a package name, and optionally a "
                                           "signing certificate fingerprint, is registered to a "
                                           "verified Android developer.",
                            "parameters": {
                                "name": {
                                    "description": "Resource name of the registration status: "
                                                   "packages/{package}/packageRegistrationStatus, "
                                                   "where {package} is the package name with every "
                                                   "\".\" replaced by \"-\" (com.example.app becomes "
                                                   "packages/com-example-app/packageRegistrationStatus).",
                                    "location": "path",
                                    "pattern": "^packages/[^/]+/packageRegistrationStatus$",
                                    "required": True,
                                    "type": "string",
                                },
                                "certificateFingerprint": {
                                    "description": "Optional SHA-256 fingerprint of the signing "
                                                   "certificate: 64 lower-case hexadecimal digits "
                                                   "without separators.",
                                    "location": "query",
                                    "type": "string",
                                },
                            },
                            "parameterOrder": ["name"],
                            "response": {"$ref": "PackageRegistrationStatus"},
                        }
                    }
                }
            }
        }
    },
    "schemas": {
        "PackageRegistrationStatus": {
            "id": "PackageRegistrationStatus",
            "type": "object",
            "description": "The registration status of a package name, optionally for one "
                           "signing certificate.",
            "properties": {
                "name": {
                    "description": "Resource name of the registration status: "
                                   "packages/{package}/packageRegistrationStatus.",
                    "type": "string",
                },
                "certificateFingerprint": {
                    "description": "The SHA-256 certificate fingerprint the status was checked "
                                   "for, when one was given.",
                    "type": "string",
                },
                "state": {
                    "description": "The registration state of the package.",
                    "type": "string",
                    "enum": [
                        "REGISTRATION_STATE_UNSPECIFIED",
                        "REGISTERED",
                        "NOT_REGISTERED",
                        "REGISTERED_WITH_ANOTHER_CERTIFICATE_FINGERPRINT",
                    ],
                    "enumDescriptions": [
                        "The state is not specified.",
                        "The package is registered to a verified developer with the given "
                        "certificate fingerprint.",
                        "The package is not registered with any certificate.",
                        "The package is registered, but with a different certificate "
                        "fingerprint.",
                    ],
                },
            },
        }
    },
}
