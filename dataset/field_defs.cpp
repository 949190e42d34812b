/*
 * Maps each field type to the value class that decides how TField converts and stores its values,
 * and to a display name. IsBlobType is derived from the same mapping, so a type listed under kBlob
 * is also handled as a stream by fields and datasets.
 */
#include "dataset/field_defs.h"

namespace hv {

// Text types map to kString; Smallint, Integer, Word, AutoInc and Largeint to kInteger; Float,
// Currency and BCD to kFloat; Date, Time and DateTime to kDateTime; Bytes and VarBytes to kBytes;
// Blob, Memo, Graphic and FmtMemo to kBlob.
TValueClass ValueClassOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
      return TValueClass::kString;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return TValueClass::kInteger;
    case TFieldType::ftBoolean:
      return TValueClass::kBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return TValueClass::kFloat;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return TValueClass::kDateTime;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return TValueClass::kBytes;
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
      return TValueClass::kBlob;
    case TFieldType::ftUnknown:
      break;
  }
  // ftUnknown and any ordinal outside the enum give kNone, which TField::ToNative rejects.
  return TValueClass::kNone;
}

bool IsBlobType(TFieldType type) { return ValueClassOf(type) == TValueClass::kBlob; }

// Names are the enumerators without their "ft" prefix; an ordinal outside the enum, e.g. 19, gives
// "Unknown".
const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown: return "Unknown";
    case TFieldType::ftString: return "String";
    case TFieldType::ftSmallint: return "Smallint";
    case TFieldType::ftInteger: return "Integer";
    case TFieldType::ftWord: return "Word";
    case TFieldType::ftBoolean: return "Boolean";
    case TFieldType::ftFloat: return "Float";
    case TFieldType::ftCurrency: return "Currency";
    case TFieldType::ftBCD: return "BCD";
    case TFieldType::ftDate: return "Date";
    case TFieldType::ftTime: return "Time";
    case TFieldType::ftDateTime: return "DateTime";
    case TFieldType::ftBytes: return "Bytes";
    case TFieldType::ftVarBytes: return "VarBytes";
    case TFieldType::ftAutoInc: return "AutoInc";
    case TFieldType::ftBlob: return "Blob";
    case TFieldType::ftMemo: return "Memo";
    case TFieldType::ftGraphic: return "Graphic";
    case TFieldType::ftFmtMemo: return "FmtMemo";
    case TFieldType::ftFixedChar: return "FixedChar";
    case TFieldType::ftWideString: return "WideString";
    case TFieldType::ftLargeint: return "Largeint";
  }
  return "Unknown";
}

}  // namespace hv
