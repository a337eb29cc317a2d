#!/usr/bin/env python3
"""Writes bil_opcodes.def, the one list of the SPIR-V opcodes the reader
knows, from the SPIR-V core grammar (spirv.core.grammar.json of the
spirv-headers package). The list is checked in: the build never runs this.

    python3 tools/gen_opcode_list.py /usr/include/spirv/unified1/spirv.core.grammar.json > bil_opcodes.def

Shape letters (decoded by BILDecodeOperands, bil_decode.cpp):
  i id            l literal word       s string
  c constant value (a wide literal of the result type's width)
  o spec-constant operation (the opcode, then that opcode's shape)
  M memory operands   I image operands   L loop control
  D decoration        E execution mode
  P (literal, id) pair   Q (id, literal) pair   R (id, id) pair
A letter after '?' is optional, after '*' repeats until the words end.
"""
import json
import sys

# The opcodes whose operand words the decoder decodes: any instruction with
# operand words must have one of these.
DECODED = """2-8 10-12 14-17 21-25 27-33 38-39 43-45 50-52 54 57 59-72 74-75 77-84
86-107 109-124 126-152 154-191 194-205 207-215 220-221 224-225 227-242 245-247
249-251 254 256-257 259-271 274-288 291-298 300-302 304-316 318-321 323-366
400-403 4160-4162 4421-4422 4428-4432 4445-4447 4450-4455 4473-4477 4479-4483
5000-5007 5011-5012 5056 5249-5280 5283 5294-5296 5299 5334 5337-5339 5344
5358-5362 5391-5397 5571-5578 5580-5581 5585-5598 5600-5601 5609-5611
5614-5615 5630-5633 5699-5700 5713-5720 5724-5725 5728-5816 5818 5820
5840-5843 5846-5882 5887 5911-5913 5923-5934 5938 5946-5947 5949 6016-6032
6035 6086 6090-6092 6116-6117 6142-6143 6401-6408"""

KIND_LETTER = {
    'IdRef': 'i', 'IdMemorySemantics': 'i', 'IdScope': 'i',
    'LiteralInteger': 'l', 'LiteralExtInstInteger': 'l',
    'LiteralString': 's', 'LiteralContextDependentNumber': 'c',
    'LiteralSpecConstantOpInteger': 'o',
    'MemoryAccess': 'M', 'ImageOperands': 'I', 'LoopControl': 'L',
    'Decoration': 'D', 'ExecutionMode': 'E',
    'PairLiteralIntegerIdRef': 'P', 'PairIdRefLiteralInteger': 'Q',
    'PairIdRefIdRef': 'R',
}

# Where the reader's rules differ from the grammar's operand list.
OVERRIDES = {
    'OpTypeFloat': 'l',
    'OpTypeImage': 'illllll?l',
}


# Decoded opcodes newer than the grammar the list was last written from:
# opcode: (name, result type, result id, shape).
EXTRA = {
    4160: ('OpColorAttachmentReadEXT', 1, 1, 'i?i'),
    4161: ('OpDepthAttachmentReadEXT', 1, 1, '?i'),
    4162: ('OpStencilAttachmentReadEXT', 1, 1, '?i'),
    4480: ('OpImageSampleWeightedQCOM', 1, 1, 'iii'),
    4481: ('OpImageBoxFilterQCOM', 1, 1, 'iii'),
    4482: ('OpImageBlockMatchSSDQCOM', 1, 1, 'iiiii'),
    4483: ('OpImageBlockMatchSADQCOM', 1, 1, 'iiiii'),
    6116: ('OpConvertFToBF16INTEL', 1, 1, 'i'),
    6117: ('OpConvertBF16ToFINTEL', 1, 1, 'i'),
}


def decoded_set():
    result = set()
    for item in DECODED.split():
        low, _, high = item.partition('-')
        result.update(range(int(low), int(high or low) + 1))
    return result


def main():
    grammar = json.load(open(sys.argv[1]))
    enums = {k['kind'] for k in grammar['operand_kinds'] if k['category'] in ('ValueEnum', 'BitEnum')}
    decoded = decoded_set()
    seen = {}
    for inst in grammar['instructions']:
        if inst['opcode'] in seen:
            # Where a vendor opcode was later adopted, say the adopted name.
            first = seen[inst['opcode']]
            if inst['opname'].endswith('KHR') and not first[0].endswith('KHR'):
                seen[inst['opcode']] = (inst['opname'],) + first[1:]
            continue
        operands = inst.get('operands', [])
        has_type = int(any(o['kind'] == 'IdResultType' for o in operands))
        has_result = int(any(o['kind'] == 'IdResult' for o in operands))
        shape = ''
        for o in operands:
            if o['kind'] in ('IdResultType', 'IdResult'):
                continue
            letter = KIND_LETTER.get(o['kind'])
            if letter is None:
                if o['kind'] not in enums:
                    sys.exit('unknown operand kind ' + o['kind'])
                letter = 'l'
            shape += {'?': '?', '*': '*'}.get(o.get('quantifier', ''), '') + letter
        shape = OVERRIDES.get(inst['opname'], shape)
        known = int(inst['opcode'] in decoded)
        seen[inst['opcode']] = (inst['opname'], has_type, has_result, shape, known)
    for opcode, (name, has_type, has_result, shape) in EXTRA.items():
        seen.setdefault(opcode, (name, has_type, has_result, shape, 1))
    missing = sorted(decoded - set(seen))
    print('/* The SPIR-V opcodes the reader knows: number, name, whether a result')
    print(' * type and a result id follow the instruction word, the operand shape')
    print(' * (tools/gen_opcode_list.py explains the letters), and whether the decoder')
    print(' * decodes its operand words. Written by tools/gen_opcode_list.py. */')
    if missing:
        print('/* Decoded opcodes the grammar this list came from does not have: %s */'
              % ' '.join(map(str, missing)))
    for opcode in sorted(seen):
        name, has_type, has_result, shape, known = seen[opcode]
        print('BIL_OPCODE(%d, %s, %d, %d, "%s", %d)' % (opcode, name[2:], has_type, has_result, shape, known))


main()
