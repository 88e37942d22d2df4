"""What a built launcher executable must look like, in one place.

Read by the verifier (verify_launcher.py) and by the end-to-end static checks
of the build (tests/e2e/check_executable.py), so that the two can never hold
different ideas of the launcher: its machine and subsystem, the DLLs it may
import, its resource types and the application manifest it carries.
"""

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x10B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

# DLLs that every Windows installation has; a launcher importing anything
# else would need a file beside it and could load a planted copy.
SYSTEM_DLLS = frozenset({
    "kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll", "advapi32.dll",
    "gdi32.dll", "comctl32.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll", "ntdll.dll",
})

# Resource types: the payload under the type and names of the payload table
# (hzl-probe --manifest), the manifest under its number; nothing else (no
# icon, no version resource).
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# The manifest: resource number 1, in German (Germany).
MANIFEST_RESOURCE_NUMBER = 1
LANG_GERMAN_GERMANY = 1031

MANIFEST_NAMESPACE_V1 = "urn:schemas-microsoft-com:asm.v1"
MANIFEST_NAMESPACE_V3 = "urn:schemas-microsoft-com:asm.v3"
MANIFEST_NAMESPACE_COMPAT = "urn:schemas-microsoft-com:compatibility.v1"

# The application manifest, element by element: (name, attributes in their
# order, text, children). An "xmlns" attribute declares the namespace of the
# element and of its children.
EXPECTED_MANIFEST = (
    "assembly", {"xmlns": MANIFEST_NAMESPACE_V1, "manifestVersion": "1.0"}, None, [
        ("assemblyIdentity", {"version": "1.0.0.0", "processorArchitecture": "X86",
                              "name": "Setup", "type": "win32"}, None, []),
        ("description", {}, "Norrindel PreInstall-Setup", []),
        ("trustInfo", {"xmlns": MANIFEST_NAMESPACE_V3}, None, [
            ("security", {}, None, [
                ("requestedPrivileges", {}, None, [
                    ("requestedExecutionLevel", {"level": "requireAdministrator", "uiAccess": "false"},
                     None, []),
                ]),
            ]),
        ]),
        ("compatibility", {"xmlns": MANIFEST_NAMESPACE_COMPAT}, None, [
            ("application", {}, None, [
                ("supportedOS", {"Id": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"}, None, []),
                ("supportedOS", {"Id": "{e2011457-1546-43c5-a5fe-008deee3d3f0}"}, None, []),
                ("supportedOS", {"Id": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}, None, []),
                ("supportedOS", {"Id": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"}, None, []),
            ]),
        ]),
        ("dependency", {}, None, [
            ("dependentAssembly", {}, None, [
                ("assemblyIdentity", {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                                      "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df",
                                      "language": "*", "processorArchitecture": "*"}, None, []),
            ]),
        ]),
    ])
# The Windows version named in the comment beside each supportedOS entry, in
# the order of the entries above.
SUPPORTED_OS_COMMENTS = ["Windows 8.1", "Windows Vista", "Windows 7", "Windows 8"]

XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
XML_DECLARATION_ATTRIBUTES = [("version", "1.0"), ("encoding", "UTF-8"), ("standalone", "yes")]


def manifest_elements(element=EXPECTED_MANIFEST, namespace=""):
    """The expected manifest in document order, one (namespace, name,
    attributes without xmlns as (name, value) pairs in order, text) per
    element."""
    name, attributes, text, children = element
    namespace = attributes.get("xmlns", namespace)
    flat = [(namespace, name, [(k, v) for k, v in attributes.items() if k != "xmlns"], text)]
    for child in children:
        flat += manifest_elements(child, namespace)
    return flat


def manifest_namespaces(element=EXPECTED_MANIFEST):
    """The namespace declarations of the expected manifest, in document order."""
    name, attributes, text, children = element
    declared = [attributes["xmlns"]] if "xmlns" in attributes else []
    for child in children:
        declared += manifest_namespaces(child)
    return declared
