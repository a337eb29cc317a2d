/*
 * By-value sampler and image pair types and the sampler container global.
 */
#include "glsl/irgen/sampler_container.h"

#include <llvm/IR/GlobalVariable.h>

#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/resource_records.h"
#include "glsl/irgen/tests/translator_fixture.h"

TEST(OpaqueParameters, LocalPairTypesNameBothParts)
{
	WithTranslator("",
	               [](AST_Translator &translator)
	               {
					   GLSLTypeConverter &converter = *translator.typeConverter;
					   // A 0 means that part is not given, and its kind follows from the other
					   // one: a sampler2D alone yields the I2d image part, an iimage3D alone the
					   // is3d sampler part. In the extended row both parts also carry a 3D kind in
					   // their names, although the given types are 2D.
					   const struct
					   {
						   uint32_t sampler;
						   uint32_t image;
						   bool extended;
						   const char *name;
						   const char *body;
					   } cases[] = {
						   {GLSL_TYPE_SAMPLER2D, 0, false, "samplerImagePairLocal_s2d",
		                    "<{ %imageLocal_I2d, %samplerLocal_s2d, i32 }>"},
						   {0, GLSL_TYPE_IIMAGE3D, false, "samplerImagePairLocal_is3d",
		                    "<{ %imageLocal_iI3d, %samplerLocal_is3d, i32 }>"},
						   {GLSL_TYPE_USAMPLER2D, GLSL_TYPE_UIMAGE2D, true, "samplerImagePairLocal_us2d_us3d_uI3d",
		                    "<{ %imageLocal_uI2d_uI3d, %samplerLocal_us2d_us3d, i32 }>"},
					   };
					   for (const auto &c : cases)
					   {
						   llvm::StructType *pair =
							   converter.GetSamplerImagePairLocalType(c.sampler, c.image, c.extended);
						   EXPECT_EQ(pair->getName(), c.name);
						   // The body is put together from the element types in order, so the
						   // check covers the order of the fields as well as their types.
						   std::string body = "<{ ";
						   for (unsigned i = 0; i < pair->getNumElements(); i++)
						   {
							   body += (i ? ", " : "") + ShortText(pair->getElementType(i));
						   }
						   EXPECT_EQ(body + " }>", c.body);
						   // Asking again must return the same type object. LLVM keeps identified
						   // structs apart even when their bodies match, so a second one would not
						   // be interchangeable with the first.
						   EXPECT_EQ(converter.GetSamplerImagePairLocalType(c.sampler, c.image, c.extended), pair);
					   }
					   /* The parts are the ones the module-level pairs use. */
					   llvm::StructType *global = converter.GetSamplerImagePairType(GLSL_TYPE_SAMPLER2D);
					   // Element 1 of the pair is the sampler part; its first field must be the
					   // very type that opens the module-level pair.
					   auto *samplerLocal = llvm::cast<llvm::StructType>(
						   converter.GetSamplerImagePairLocalType(GLSL_TYPE_SAMPLER2D, 0, false)->getElementType(1));
					   EXPECT_EQ(samplerLocal->getElementType(0), global->getElementType(0));
				   });
}

TEST(OpaqueParameters, ContainersGatherIntoOneGlobalListedByPosition)
{
	WithTranslator("",
	               [](AST_Translator &translator)
	               {
					   // With no containers gathered there is nothing to declare, and the result
					   // is null.
					   EXPECT_EQ(BuildSamplerContainer(translator), nullptr);
					   GLSLTypeConverter &converter = *translator.typeConverter;
					   llvm::Type *first = converter.GetSamplerImagePairType(GLSL_TYPE_SAMPLER2D);
					   llvm::Type *second = converter.GetSamplerImagePairType(GLSL_TYPE_IMAGE3D);
					   /* Positions follow declaration, not symbol ids. */
					   translator.samplerContainers[40] = {1, second};
					   // Each entry maps a symbol id to its position and pair type. Position 0
					   // puts symbol 7 in the first field, although it is added after symbol 40.
					   translator.samplerContainers[7] = {0, first};
					   GLSLResourceTable table(translator.privateState, translator.symbolTable, nullptr, 0);
					   translator.resourceTable = &table;
					   llvm::GlobalVariable *global = BuildSamplerContainer(translator);
					   // The table is local to this lambda while the translator lives on outside
					   // it, so the pointer is taken back as soon as the global is built.
					   translator.resourceTable = nullptr;
					   ASSERT_NE(global, nullptr);
					   EXPECT_EQ(global->getName(), "_I9s00000000");
					   EXPECT_EQ(global->getAddressSpace(), 10u);
					   EXPECT_TRUE(global->isConstant());
					   EXPECT_FALSE(global->hasInitializer());
					   auto *type = llvm::cast<llvm::StructType>(global->getValueType());
					   // Only the start of the name is compared, because LLVM adds a suffix when a
					   // struct name is already taken in the context.
					   EXPECT_TRUE(type->getName().startswith("samplerImagePair_container"));
					   ASSERT_EQ(type->getNumElements(), 2u);
					   EXPECT_EQ(type->getElementType(0), first);
					   EXPECT_EQ(type->getElementType(1), second);
					   llvm::NamedMDNode *list =
						   translator.module.getNamedMetadata("glsl_sampler_container_symbol_info");
					   ASSERT_NE(list, nullptr);
					   // One tuple holds the symbol ids as decimal text, operand i naming the
					   // symbol behind field i of the container.
					   llvm::MDNode *ids = list->getOperand(0);
					   ASSERT_EQ(ids->getNumOperands(), 2u);
					   EXPECT_EQ(llvm::cast<llvm::MDString>(ids->getOperand(0))->getString(), "7");
					   EXPECT_EQ(llvm::cast<llvm::MDString>(ids->getOperand(1))->getString(), "40");
					   // The record is filed under the plain name, while the global itself carries
					   // the "_I9" prefix.
					   GLSLResourceRecord *record = FindResourceRecord(table, "s00000000");
					   ASSERT_NE(record, nullptr);
					   EXPECT_EQ(record->flags, GLSL_RESOURCE_FLAG_INTERNAL | GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER);
					   EXPECT_NE(translator.module.getNamedMetadata("s00000000"), nullptr);
					   /* A "v" name still goes to the second map. */
					   RegisterInternalResource(table, "vTessBase", translator.module);
					   // The map is read directly because a lookup by name would search the first
					   // map for a "v" name and miss this record.
					   EXPECT_EQ(table.secondMap.count("vTessBase"), 1u);
					   EXPECT_EQ(table.secondMap.at("vTessBase")->flags, GLSL_RESOURCE_FLAG_INTERNAL);
				   });
}
