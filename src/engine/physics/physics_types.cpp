// Descriptors of the collider records: the shapes and the tagged collider that holds one.
#include "engine/physics/physics_types.h"

#include "engine/physics/physics_query.h"
#include "lib/reflect_shorthand.h"

// The field kinds are written by hand, so a member that changes type in its struct needs the same
// change here. Each field list has to precede the descriptor that names it, and the descriptors
// precede the variant table that takes their addresses.
static constexpr FieldDesc kSphereColliderFields[] = {F(SphereCollider, center, FIELD_VEC3),
                                                      F(SphereCollider, radius, FIELD_F32)};
static constexpr TypeDesc kSphereColliderType = QN_TYPE(SphereCollider, kSphereColliderFields);
static constexpr FieldDesc kCapsuleColliderFields[] = {F(CapsuleCollider, point_a, FIELD_VEC3),
                                                       F(CapsuleCollider, radius, FIELD_F32),
                                                       F(CapsuleCollider, point_b, FIELD_VEC3)};
static constexpr TypeDesc kCapsuleColliderType = QN_TYPE(CapsuleCollider, kCapsuleColliderFields);
static constexpr FieldDesc kBoxColliderFields[] = {F(BoxCollider, center, FIELD_VEC3),
                                                   F(BoxCollider, half_size, FIELD_VEC3)};
static constexpr TypeDesc kBoxColliderType = QN_TYPE(BoxCollider, kBoxColliderFields);
static constexpr FieldDesc kTriangleColliderFields[] = {
    F(TriangleCollider, a, FIELD_VEC3), F(TriangleCollider, b, FIELD_VEC3), F(TriangleCollider, c, FIELD_VEC3)};
static constexpr TypeDesc kTriangleColliderType = QN_TYPE(TriangleCollider, kTriangleColliderFields);

// Lists every ColliderType value, including those whose shape has no reflected record. A new
// collider type needs an entry here and a variant below.
static constexpr EnumValue kColliderTypeValues[] = {
    EV(ColliderType_Sphere),  EV(ColliderType_Capsule), EV(ColliderType_Box),  EV(ColliderType_Triangle),
    EV(ColliderType_Terrain), EV(ColliderType_TriMesh), EV(ColliderType_Hull), EV(ColliderType_Compound)};
static constexpr EnumDesc kColliderTypeEnum = ENUM_DESC("ColliderType", kColliderTypeValues);

// The shape bytes after the type word; the variants in tag order. The terrain, mesh, hull and
// compound shapes carry no reflected record here.
static constexpr u32 kShapeOffset = (u32)offsetof(Collider, sphere);
// Union members share one offset, so the sphere's stands for all of them. With 8-byte pointers the
// hull aligns the union to 8: the shape starts at byte 8, the 36-byte triangle is padded to 40,
// and this size is 48 - 8 = 40.
static constexpr u32 kShapeSize = (u32)sizeof(Collider) - kShapeOffset;
// Each row ends with the tag that selects it. Terrain, mesh and compound have no member in the
// union, so they claim the whole shape area as opaque bytes; the hull is opaque too, but has a
// member whose size it can state.
static constexpr UnionVariant kColliderVariants[] = {
    {"sphere", FIELD_STRUCT, (u32)sizeof(SphereCollider), &kSphereColliderType, ColliderType_Sphere},
    {"capsule", FIELD_STRUCT, (u32)sizeof(CapsuleCollider), &kCapsuleColliderType, ColliderType_Capsule},
    {"box", FIELD_STRUCT, (u32)sizeof(BoxCollider), &kBoxColliderType, ColliderType_Box},
    {"triangle", FIELD_STRUCT, (u32)sizeof(TriangleCollider), &kTriangleColliderType, ColliderType_Triangle},
    {"terrain", FIELD_OPAQUE, kShapeSize, nullptr, ColliderType_Terrain},
    {"trimesh", FIELD_OPAQUE, kShapeSize, nullptr, ColliderType_TriMesh},
    {"hull", FIELD_OPAQUE, (u32)sizeof(HullCollider), nullptr, ColliderType_Hull},
    {"compound", FIELD_OPAQUE, kShapeSize, nullptr, ColliderType_Compound},
};
static constexpr UnionDesc kColliderShapes = {(u32)QN_ARRAY_COUNT(kColliderVariants), kColliderVariants};
static constexpr FieldDesc kColliderFields[] = {
    ENUM(Collider, type, kColliderTypeEnum),
    field_union(reflect_field("", FIELD_UNION, kShapeOffset, kShapeSize), &kColliderShapes, 0),
};
// The hull variant holds the address of its planes.
static constexpr TypeDesc kColliderType = RUNTIME_TYPE(Collider, kColliderFields, hull);

// Sorted by name in byte order.
static const TypeDesc* const kPhysicsTypeTable[] = {
    &kBoxColliderType,
    &kCapsuleColliderType,
    &kColliderType,
    &kSphereColliderType,
    &kTriangleColliderType,
};

// The table is static, so the returned pointer stays valid for the whole run. The count comes from
// the array itself, so a new entry needs only its place in the name order.
const TypeDesc* const* physics_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kPhysicsTypeTable);
  return kPhysicsTypeTable;
}

// Hands over the same table that physics_type_table returns, so both views always list the same
// types.
void physics_register_types() {
  type_table_register(kPhysicsTypeTable, (u32)QN_ARRAY_COUNT(kPhysicsTypeTable));
}
