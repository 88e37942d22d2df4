"""Changes to a copy of the launcher's bytes for fault tests, made in the
resource directory with pefile.

  without_resource(data, "FILE", "TEST7")          the name's entry removed
  with_resource_bytes(data, "FILE", "TEST24", 0, b"?")  bytes of its data replaced
  with_resource_size(data, "FILE", "TEST24", 6)        the resource cut short

Removing an entry keeps the directory sorted (the loader searches it by
halving), so every other resource is still found.
"""

import struct

import pefile

ENTRY_SIZE = 8             # one IMAGE_RESOURCE_DIRECTORY_ENTRY
DIRECTORY_HEADER_SIZE = 16
NAMED_COUNT_OFFSET = 12    # NumberOfNamedEntries in IMAGE_RESOURCE_DIRECTORY


def _type_entry(pe, type_name):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.name is not None and str(entry.name) == type_name:
            return entry
    raise KeyError("no resource type " + type_name)


def _name_index(type_entry, name):
    for index, entry in enumerate(type_entry.directory.entries):
        if entry.name is not None and str(entry.name) == name:
            return index, entry
    raise KeyError("no resource " + name)


def without_resource(data, type_name, name):
    pe = pefile.PE(data=data)
    type_entry = _type_entry(pe, type_name)
    index, _ = _name_index(type_entry, name)
    directory = type_entry.directory.struct.get_file_offset()
    named = type_entry.directory.struct.NumberOfNamedEntries
    count = named + type_entry.directory.struct.NumberOfIdEntries
    if index >= named:
        raise ValueError(name + " is not a named entry")
    out = bytearray(data)
    first = directory + DIRECTORY_HEADER_SIZE
    start = first + index * ENTRY_SIZE
    end = first + count * ENTRY_SIZE
    out[start:end] = bytes(out[start + ENTRY_SIZE:end]) + bytes(ENTRY_SIZE)
    struct.pack_into("<H", out, directory + NAMED_COUNT_OFFSET, named - 1)
    return bytes(out)


def _data_entry(pe, type_name, name):
    """The IMAGE_RESOURCE_DATA_ENTRY of a resource that has one language."""
    _, entry = _name_index(_type_entry(pe, type_name), name)
    languages = entry.directory.entries
    if len(languages) != 1:
        raise ValueError(name + " has %d languages" % len(languages))
    return languages[0].data.struct


def with_resource_bytes(data, type_name, name, offset, replacement):
    pe = pefile.PE(data=data)
    data_entry = _data_entry(pe, type_name, name)
    if offset + len(replacement) > data_entry.Size:
        raise ValueError("the change runs past the end of " + name)
    start = pe.get_offset_from_rva(data_entry.OffsetToData) + offset
    out = bytearray(data)
    out[start:start + len(replacement)] = replacement
    return bytes(out)


def with_resource_size(data, type_name, name, size):
    """The resource's recorded size made smaller: it then ends after `size` bytes."""
    pe = pefile.PE(data=data)
    data_entry = _data_entry(pe, type_name, name)
    if size > data_entry.Size:
        raise ValueError("%s can only be made shorter" % name)
    out = bytearray(data)
    # IMAGE_RESOURCE_DATA_ENTRY: OffsetToData, Size, CodePage, Reserved.
    struct.pack_into("<I", out, data_entry.get_file_offset() + 4, size)
    return bytes(out)
