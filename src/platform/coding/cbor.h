// Copyright 2026 The Scriva Importer Authors.
//
// CBOR (RFC 8949) as the importer uses it, in three parts:
//  - cbor_value.h: the tree of typed Values, which owns all of itself;
//  - cbor_writer.h: the Writer, which appends items to a byte buffer;
//  - cbor_decoder.h: decode(), which turns untrusted bytes into a Value
//    under hard limits.
//
// Maps have text keys only; a map with any other key, or with the same key
// twice, is malformed. Indefinite-length items are accepted on input and
// never written.
//
// decode() is thread-safe; a Value or a Writer is confined to one thread at
// a time.
#pragma once

#include "platform/coding/cbor_decoder.h"  // IWYU pragma: export
#include "platform/coding/cbor_value.h"    // IWYU pragma: export
#include "platform/coding/cbor_writer.h"   // IWYU pragma: export
